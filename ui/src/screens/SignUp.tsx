import { useState } from "react";
import { useNavigate } from "react-router";

import { handleSignUp } from "../bridge";
import { signUpFailure } from "../failures";
import AuthField from "../AuthField";
import { dataDirOrEmpty } from "../dataDir";
import { focusOnShow } from "../focus";
import { useLoad } from "../useLoad";

export default function SignUp() {
  const navigate = useNavigate();
  const { data: dir = "" } = useLoad(dataDirOrEmpty);
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [firstName, setFirstName] = useState("");
  const [lastName, setLastName] = useState("");
  const [failure, setFailure] = useState("");

  const submit = () => {
    // The command itself takes no directory, but signing up before it is known would leave the start screen unable
    // to continue, so the click waits for it like sign-in does.
    if (!dir) return;
    setFailure("");
    handleSignUp(username, password, firstName, lastName).then(
      () => navigate("/"),
      (error) => {
        console.error("Failed to sign up:", error);
        setFailure(signUpFailure(error, username, password));
      },
    );
  };

  return (
    <div className="auth-container" role="main">
      <div className="auth-card">
        {/* The heading, not the first field, takes the focus: a focused field would show its ring. */}
        <h1 tabIndex={-1} ref={focusOnShow}>
          Sign Up
        </h1>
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
        <div role="alert" className="auth-error">
          {failure}
        </div>
      </div>
    </div>
  );
}
