import { useMemo } from "react";
import { useNavigate } from "react-router";

import { getAccountDetails, handleSignOut } from "../bridge";
import { useDataDir } from "../dataDir";
import { focusOnShow } from "../focus";
import { orLogged, useLoad } from "../useLoad";
import { paths } from "../paths";

export default function MainMenu() {
  const navigate = useNavigate();
  const dataDir = useDataDir();
  // On a failure the screen says the account could not be loaded.
  const loadAccount = useMemo(
    () => orLogged(async () => getAccountDetails(await dataDir()), "Failed to load account:", null),
    [dataDir],
  );
  const { data: account, loading } = useLoad(loadAccount);

  const signOut = async () => {
    try {
      const dir = await dataDir();
      await handleSignOut(dir);
      navigate(paths.start);
    } catch (error) {
      console.error("Sign out failed:", error);
    }
  };

  // One element for both texts, so the change from the first to the second is announced.
  if (loading || !account) {
    return (
      <div className="main-container" role="main" aria-live={loading ? "polite" : "assertive"}>
        {loading ? "Loading account…" : "Failed to load account"}
      </div>
    );
  }

  return (
    <main className="container main-container">
      <h1 tabIndex={-1} ref={focusOnShow}>{`Welcome to Quorvix, ${account.first_name}`}</h1>
      <div className="mainmenu">
        <div className="row">
          <button type="button" className="navoptions" onClick={() => navigate(paths.progress)}>
            Progress
          </button>
          <button type="button" className="navoptions" onClick={() => navigate(paths.learn)}>
            Learn
          </button>
          <button type="button" className="navoptions" onClick={() => navigate(paths.settings)}>
            Settings
          </button>
        </div>
        <button type="button" onClick={signOut}>
          Sign Out
        </button>
      </div>
    </main>
  );
}
