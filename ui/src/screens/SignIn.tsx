import { useState } from "react";
import { useNavigate } from "react-router";

import { signin } from "../bridge";
import { signInFailure } from "../failures";
import AuthCard, { attempt, type CardFailure } from "../AuthCard";
import AuthField from "../AuthField";
import { dataDirOrEmpty } from "../dataDir";
import { useLoad } from "../useLoad";

export default function SignIn() {
  const navigate = useNavigate();
  const { data: dir = "" } = useLoad(dataDirOrEmpty);
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [failure, setFailure] = useState<CardFailure | null>(null);

  const handleSignIn = () => {
    // Until the directory is known there is nowhere to keep the tokens, so the click is ignored.
    if (!dir) return;
    attempt(
      signin(dir, username, password),
      () => navigate("/main"),
      "sign in",
      (error) => signInFailure(error, username, password),
      setFailure,
    );
  };

  return (
    <AuthCard title="Sign In" failure={failure}>
      <AuthField type="text" label="Username" value={username} onChange={setUsername} />
      <AuthField type="password" label="Password" value={password} onChange={setPassword} />
      <button type="button" onClick={handleSignIn}>
        Sign In
      </button>
      <button type="button" onClick={() => navigate("/signup")}>
        Sign Up
      </button>
    </AuthCard>
  );
}
