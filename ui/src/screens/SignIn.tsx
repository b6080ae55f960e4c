import { useState } from "react";
import { useNavigate } from "react-router";

import { signin } from "../bridge";
import { signInFailure } from "../failures";
import AuthField from "../AuthField";
import { dataDirOrEmpty } from "../dataDir";
import { focusOnShow } from "../focus";
import { useLoad } from "../useLoad";

export default function SignIn() {
  const navigate = useNavigate();
  const { data: dir = "" } = useLoad(dataDirOrEmpty);
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [failure, setFailure] = useState("");

  const handleSignIn = () => {
    // Until the directory is known there is nowhere to keep the tokens, so the click is ignored.
    if (!dir) return;
    // Cleared first, so that the same failure twice is announced twice.
    setFailure("");
    signin(dir, username, password).then(
      () => navigate("/main"),
      (error) => {
        console.error("Failed to sign in:", error);
        setFailure(signInFailure(error, username, password));
      },
    );
  };

  return (
    <div className="auth-container" role="main">
      <div className="auth-card">
        {/* The heading, not the first field, takes the focus: a focused field would show its ring. */}
        <h1 tabIndex={-1} ref={focusOnShow}>
          Sign In
        </h1>
        <AuthField type="text" label="Username" value={username} onChange={setUsername} />
        <AuthField type="password" label="Password" value={password} onChange={setPassword} />
        <button type="button" onClick={handleSignIn}>
          Sign In
        </button>
        <button type="button" onClick={() => navigate("/signup")}>
          Sign Up
        </button>
        {/* Present while empty, so that assistive technology announces the text when it arrives. */}
        <div role="alert" className="auth-error">
          {failure}
        </div>
      </div>
    </div>
  );
}
