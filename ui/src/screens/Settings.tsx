import { useMemo, useState } from "react";
import { useNavigate } from "react-router";

import { readQuestionType, toggleQuestionType } from "../bridge";
import { useDataDir } from "../dataDir";
import { focusOnShow } from "../focus";
import { orLogged, useLoad } from "../useLoad";
import { paths } from "../paths";

export default function Settings() {
  const navigate = useNavigate();
  const dataDir = useDataDir();
  // A mode that cannot be read is shown as off.
  const loadQuestionType = useMemo(
    () => orLogged(async () => readQuestionType(await dataDir()), "Failed to load question type:", false),
    [dataDir],
  );
  const { data: stored, loading } = useLoad(loadQuestionType);
  // Whether the toggles stored since the screen opened changed the mode read then.
  const [flipped, setFlipped] = useState(false);
  const aiMode = stored !== undefined && stored !== flipped;

  const handleToggle = async () => {
    try {
      const dir = await dataDir();
      await toggleQuestionType(dir);
      // The checkbox follows the stored setting, so it flips only once the backend has written it.
      setFlipped((previous) => !previous);
    } catch (error) {
      console.error("Failed to toggle question type:", error);
    }
  };

  if (loading) {
    return (
      <div className="settings-container" role="main" aria-live="polite">
        Loading settings…
      </div>
    );
  }

  return (
    <main className="container settings-container">
      <h1 tabIndex={-1} ref={focusOnShow}>
        Settings
      </h1>
      <div className="settings-section">
        <label className="toggle-row">
          <span>AI Question Mode (Please limit use to necessary cases only as it costs money)</span>
          <input type="checkbox" checked={aiMode} onChange={handleToggle} />
        </label>
      </div>
      <button type="button" className="navoptions" onClick={() => navigate(paths.main)}>
        Back to Main Menu
      </button>
    </main>
  );
}
