import { useEffect } from "react";
import { useNavigate } from "react-router";

import { checkSignInStatus } from "../bridge";
import { useDataDir } from "../dataDir";
import { statusCheckFailure } from "../failures";
import { focusOnShow } from "../focus";
import { useLoad } from "../useLoad";
import { paths } from "../paths";
import type { SignInState } from "./SignIn";

// Decides where a user lands: the main menu with a valid stored sign-in, the sign-in screen otherwise.
export default function Start() {
  const navigate = useNavigate();
  // A failed directory lookup is not handled on purpose: without a data directory there is nowhere sensible to send
  // the user, so the screen stays as it is.
  const { data: dir } = useLoad(useDataDir());
  const loading = dir === undefined;

  useEffect(() => {
    if (dir === undefined) return;
    // The check fails when a saved sign-in could not be checked; the sign-in screen then says why.
    checkSignInStatus(dir).then(
      (signedIn) => navigate(signedIn === true ? paths.main : paths.signIn),
      (error: unknown) => {
        console.error("Failed to check the sign-in:", error);
        navigate(paths.signIn, { state: { failure: statusCheckFailure(error) } satisfies SignInState });
      },
    );
  }, [dir, navigate]);

  // The element stays while the status check runs, so the screen keeps its main landmark and a heading for assistive
  // technology while showing nothing.
  return (
    <div role="main" aria-busy={!loading}>
      <h1 className="visually-hidden" tabIndex={-1} ref={focusOnShow}>
        Quorvix
      </h1>
      {loading && <span role="status">Loading…</span>}
    </div>
  );
}
