import { useEffect, useState } from "react";
import { useNavigate } from "react-router";

import { appDataDir, signin } from "../bridge";

export default function SignIn() {
  const navigate = useNavigate();
  const [dir, setDir] = useState("");
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");

  useEffect(() => {
    appDataDir().then(
      (path) => setDir(path ?? ""),
      (error) => console.error("Failed to resolve the data directory:", error),
    );
  }, []);

  const handleSignIn = () => {
    // Until the directory is known there is nowhere to keep the tokens, so the click is ignored.
    if (!dir) return;
    signin(dir, username, password).then(
      () => navigate("/main"),
      (error) => console.error("Failed to sign in:", error),
    );
  };

  return (
    <div className="auth-container">
      <div className="auth-card">
        <h1>Sign In</h1>
        <input type="text" placeholder="Username" value={username} onChange={(e) => setUsername(e.target.value)} />
        <input type="password" placeholder="Password" value={password} onChange={(e) => setPassword(e.target.value)} />
        <button type="button" onClick={handleSignIn}>
          Sign In
        </button>
        <button type="button" onClick={() => navigate("/signup")}>
          Sign Up
        </button>
      </div>
    </div>
  );
}
