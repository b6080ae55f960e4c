import { useState } from "react";
import { useNavigate } from "react-router";

import { handleSignUp } from "../bridge";
import { signUpFailure } from "../failures";
import AuthCard, { attempt, type CardFailure } from "../AuthCard";
import AuthField from "../AuthField";
import { dataDirOrEmpty } from "../dataDir";
import { useLoad } from "../useLoad";

export default function SignUp() {
  const navigate = useNavigate();
  const { data: dir = "" } = useLoad(dataDirOrEmpty);
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [firstName, setFirstName] = useState("");
  const [lastName, setLastName] = useState("");
  const [failure, setFailure] = useState<CardFailure | null>(null);

  const submit = () => {
    // The command itself takes no directory, but signing up before it is known would leave the start screen unable
    // to continue, so the click waits for it like sign-in does.
    if (!dir) return;
    attempt(
      handleSignUp(username, password, firstName, lastName),
      () => navigate("/"),
      "sign up",
      (error) => signUpFailure(error, username, password),
      setFailure,
    );
  };

  return (
    <AuthCard title="Sign Up" failure={failure}>
      <AuthField type="text" label="Username" value={username} onChange={setUsername} />
      <AuthField type="password" label="Password" value={password} onChange={setPassword} />
      <AuthField type="text" label="First Name" value={firstName} onChange={setFirstName} />
      <AuthField type="text" label="Last Name" value={lastName} onChange={setLastName} />
      <button type="button" onClick={() => navigate("/")}>
        Cancel
      </button>
      <button type="button" onClick={submit}>
        Sign Up
      </button>
    </AuthCard>
  );
}
