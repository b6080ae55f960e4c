import { useEffect, useState } from "react";
import { useNavigate } from "react-router";

import { appDataDir, handleSignUp } from "../bridge";

export default function SignUp() {
  const navigate = useNavigate();
  const [dir, setDir] = useState("");
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [firstName, setFirstName] = useState("");
  const [lastName, setLastName] = useState("");

  useEffect(() => {
    appDataDir().then(
      (path) => setDir(path ?? ""),
      (error) => console.error("Failed to resolve the data directory:", error),
    );
  }, []);

  const submit = () => {
    // The command itself takes no directory, but signing up before it is known would leave the start screen unable
    // to continue, so the click waits for it like sign-in does.
    if (!dir) return;
    handleSignUp(username, password, firstName, lastName).then(
      () => navigate("/"),
      (error) => console.error("Failed to sign up:", error),
    );
  };

  return (
    <div className="auth-container">
      <div className="auth-card">
        <h1>Sign Up</h1>
        <input type="text" placeholder="Username" value={username} onChange={(e) => setUsername(e.target.value)} />
        <input type="password" placeholder="Password" value={password} onChange={(e) => setPassword(e.target.value)} />
        <input type="text" placeholder="First Name" value={firstName} onChange={(e) => setFirstName(e.target.value)} />
        <input type="text" placeholder="Last Name" value={lastName} onChange={(e) => setLastName(e.target.value)} />
        <button type="button" onClick={() => navigate("/")}>
          Cancel
        </button>
        <button type="button" onClick={submit}>
          Sign Up
        </button>
      </div>
    </div>
  );
}
