import { useState } from "react";
import { useNavigate } from "react-router";

import { handleSignUp } from "../bridge";
import { signUpFailure } from "../failures";
import AuthCard, { attempt } from "../AuthCard";
import AuthField from "../AuthField";
import { useDataDirOrEmpty } from "../dataDir";
import { paths } from "../paths";
import type { SignInState } from "./SignIn";

export default function SignUp() {
  const navigate = useNavigate();
  const dir = useDataDirOrEmpty();
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [firstName, setFirstName] = useState("");
  const [lastName, setLastName] = useState("");
  const [failure, setFailure] = useState("");
  const [details, setDetails] = useState("");

  const submit = () => {
    // The command itself takes no directory, but the sign-in that follows does, so the click waits for it like
    // sign-in does.
    if (!dir) return;
    attempt(
      handleSignUp(username, password, firstName, lastName),
      // Straight to the sign-in screen, which says the account was made and has its name filled in.
      () => navigate(paths.signIn, { state: { created: username } satisfies SignInState }),
      "sign up",
      (error) => signUpFailure(error, username, password),
      setFailure,
      setDetails,
    );
  };

  return (
    <AuthCard title="Sign Up" failure={failure} details={details} onSubmit={submit}>
      <AuthField type="text" label="Username" value={username} onChange={setUsername} focus />
      <AuthField type="password" label="Password" value={password} onChange={setPassword} />
      <AuthField type="text" label="First Name" value={firstName} onChange={setFirstName} />
      <AuthField type="text" label="Last Name" value={lastName} onChange={setLastName} />
      <button type="submit">Sign Up</button>
      <button type="button" className="secondary" onClick={() => navigate(paths.start)}>
        Cancel
      </button>
    </AuthCard>
  );
}
