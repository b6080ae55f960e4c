import { useState } from "react";
import { useLocation, useNavigate } from "react-router";

import { signin } from "../bridge";
import { signInFailure } from "../failures";
import AuthCard, { attempt, STATUS_ID } from "../AuthCard";
import AuthField from "../AuthField";
import { useDataDirOrEmpty } from "../dataDir";
import { paths } from "../paths";

// What the screens that lead here may hand over: the user name of an account just made, or why the saved sign-in
// could not be checked at start.
export type SignInState = { created?: string; failure?: string };

export const ACCOUNT_CREATED = "Account created. Sign in to start.";

export default function SignIn() {
  const navigate = useNavigate();
  const handed = (useLocation().state ?? {}) as SignInState;
  const dir = useDataDirOrEmpty();
  // With the user name handed over, the password is what is left to type.
  const named = handed.created !== undefined;
  const [username, setUsername] = useState(handed.created ?? "");
  const [password, setPassword] = useState("");
  const [failure, setFailure] = useState(handed.failure ?? "");
  const [details, setDetails] = useState("");

  const handleSignIn = () => {
    // Until the directory is known there is nowhere to keep the tokens, so the click is ignored.
    if (!dir) return;
    attempt(
      signin(dir, username, password),
      () => navigate(paths.main),
      "sign in",
      (error) => signInFailure(error, username, password),
      setFailure,
      setDetails,
    );
  };

  // The status is on screen from the start, so the focused password field names it as its description: a screen
  // reader reads it out with the field.
  return (
    <AuthCard title="Sign In" status={named ? ACCOUNT_CREATED : ""} failure={failure} details={details} onSubmit={handleSignIn}>
      <AuthField type="text" label="Username" value={username} onChange={setUsername} focus={!named} />
      <AuthField
        type="password"
        label="Password"
        value={password}
        onChange={setPassword}
        focus={named}
        describedBy={named ? STATUS_ID : undefined}
      />
      <button type="submit">Sign In</button>
      <button type="button" className="secondary" onClick={() => navigate(paths.signUp)}>
        Sign Up
      </button>
    </AuthCard>
  );
}
