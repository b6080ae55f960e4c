import { useEffect, useState } from "react";
import { useNavigate } from "react-router";

import { appDataDir, fetchTopics } from "../bridge";
import { focusOnShow } from "../focus";

export default function Learn() {
  const navigate = useNavigate();
  const [topics, setTopics] = useState<string[]>([]);
  const [selected, setSelected] = useState("");
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    void (async () => {
      try {
        const dir = await appDataDir();
        const list = await fetchTopics(dir);
        setTopics(list);
        if (list.length > 0) setSelected(list[0]);
      } catch (e) {
        setError(String(e));
      } finally {
        setLoading(false);
      }
    })();
  }, []);

  const start = () => {
    if (!selected) return;
    navigate("/assessment", { state: { topic: selected } });
  };

  let body;
  if (loading) {
    body = <p role="status">Loading topics…</p>;
  } else if (error !== null) {
    body = (
      <p className="error" role="alert">
        {error}
      </p>
    );
  } else {
    body = (
      <>
        <label htmlFor="topic-select">Select a topic:</label>
        <select id="topic-select" value={selected} onChange={(e) => setSelected(e.target.value)}>
          {topics.map((topic) => (
            <option key={topic} value={topic}>
              {topic}
            </option>
          ))}
        </select>
        <button type="button" disabled={!selected} onClick={start}>
          Start Assessment
        </button>
        <button type="button" onClick={() => navigate("/")}>
          Home
        </button>
      </>
    );
  }

  return (
    <main className="container learn-container">
      <h1 tabIndex={-1} ref={focusOnShow}>
        Learn
      </h1>
      {body}
    </main>
  );
}
