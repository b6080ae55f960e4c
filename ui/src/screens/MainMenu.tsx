import { useNavigate } from "react-router";

import { appDataDir, getAccountDetails, handleSignOut } from "../bridge";
import { focusOnShow } from "../focus";
import { orLogged, useLoad } from "../useLoad";

// On a failure the screen says the account could not be loaded.
const loadAccount = orLogged(async () => getAccountDetails(await appDataDir()), "Failed to load account:", null);

export default function MainMenu() {
  const navigate = useNavigate();
  const { data: account, loading } = useLoad(loadAccount);

  const signOut = async () => {
    try {
      const dir = await appDataDir();
      await handleSignOut(dir);
      navigate("/");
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
          <button type="button" className="navoptions" onClick={() => navigate("/progress")}>
            Progress
          </button>
          <button type="button" className="navoptions" onClick={() => navigate("/learn")}>
            Learn
          </button>
          <button type="button" className="navoptions" onClick={() => navigate("/settings")}>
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
