import { useState } from "react";
import { useNavigate } from "react-router";

import { appDataDir, fetchTopics } from "../bridge";
import Failure from "../Failure";
import { focusOnShow } from "../focus";
import { useLoad } from "../useLoad";

const loadTopics = async () => fetchTopics(await appDataDir());

export default function Learn() {
  const navigate = useNavigate();
  const { data: topics = [], error, loading } = useLoad(loadTopics);
  // The first topic is selected until the user picks another.
  const [picked, setPicked] = useState<string | null>(null);
  const selected = picked ?? topics[0] ?? "";

  const start = () => {
    if (!selected) return;
    navigate("/assessment", { state: { topic: selected } });
  };

  let body;
  if (loading) {
    body = <p role="status">Loading topics…</p>;
  } else if (error !== null) {
    body = <Failure error={error} otherwise="The topics could not be loaded." />;
  } else {
    body = (
      <>
        <label htmlFor="topic-select">Select a topic:</label>
        <select id="topic-select" value={selected} onChange={(e) => setPicked(e.target.value)}>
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
