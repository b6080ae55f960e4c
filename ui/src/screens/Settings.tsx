import { useEffect, useState } from "react";
import { useNavigate } from "react-router";

import { appDataDir, readQuestionType, toggleQuestionType } from "../bridge";
import { focusOnShow } from "../focus";

export default function Settings() {
  const navigate = useNavigate();
  // null until the stored mode is known; shown unchecked meanwhile.
  const [aiMode, setAiMode] = useState<boolean | null>(null);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    void (async () => {
      try {
        const dir = await appDataDir();
        setAiMode(await readQuestionType(dir));
      } catch (error) {
        console.error("Failed to load question type:", error);
        setAiMode(false);
      } finally {
        setLoading(false);
      }
    })();
  }, []);

  const handleToggle = async () => {
    try {
      const dir = await appDataDir();
      await toggleQuestionType(dir);
      // The checkbox follows the stored setting, so it flips only once the backend has written it.
      setAiMode((previous) => !previous);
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
          <input type="checkbox" checked={aiMode === true} onChange={handleToggle} />
        </label>
      </div>
      <button type="button" className="navoptions" onClick={() => navigate("/main")}>
        Back to Main Menu
      </button>
    </main>
  );
}
