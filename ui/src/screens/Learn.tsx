import { useCallback, useState } from "react";
import { useNavigate } from "react-router";

import { fetchProgression, fetchSkillHistory, fetchTopics } from "../bridge";
import { useDataDir } from "../dataDir";
import Failure from "../Failure";
import { focusOnShow } from "../focus";
import { needsPracticeTimes, suggestNext, type SkillState, type Suggestion } from "../suggestion";
import { useLoad } from "../useLoad";
import { paths } from "../paths";

// The student's skills as the suggestion needs them. Only when every topic is mastered does the rule look at when
// each was last practised, so only then are the topics' histories fetched.
async function readSkills(dir: string, topics: string[], progression: ReturnType<typeof fetchProgression>) {
  const skills = new Map<string, SkillState>((await progression).map((s) => [s.skill_name, { progression: s.progression }]));
  if (needsPracticeTimes(topics, skills)) {
    await Promise.all(
      topics.map(async (topic) => {
        const times = (await fetchSkillHistory(dir, topic)).map((e) => Date.parse(e.recorded_at)).filter((t) => !Number.isNaN(t));
        if (times.length > 0) skills.get(topic)!.lastPractised = Math.max(...times);
      }),
    );
  }
  return skills;
}

// The topics, and the suggestion when the student's skills could be read: a failure there only leaves the
// suggestion out. The skills are asked for beside the topics, so the screen waits for one round trip, not two.
async function loadTopics(dir: string): Promise<{ topics: string[]; suggestion: Suggestion | null }> {
  const progression = fetchProgression(dir);
  // Kept from counting as unhandled while the topics load; readSkills still sees the failure.
  progression.catch(() => {});
  const topics = await fetchTopics(dir);
  const skills = await readSkills(dir, topics, progression).catch((error: unknown) => {
    console.error("Failed to read the skills for a suggestion:", error);
    return null;
  });
  return { topics, suggestion: suggestNext(topics, skills, Date.now()) };
}

export default function Learn() {
  const navigate = useNavigate();
  const dataDir = useDataDir();
  const { data, error, loading } = useLoad(useCallback(async () => loadTopics(await dataDir()), [dataDir]));
  const topics = data?.topics ?? [];
  const suggestion = data?.suggestion ?? null;
  // The suggested topic, else the first, is selected until the user picks another.
  const [picked, setPicked] = useState<string | null>(null);
  const selected = picked ?? suggestion?.topic ?? topics[0] ?? "";

  const start = () => {
    if (!selected) return;
    navigate(paths.assessment, { state: { topic: selected } });
  };

  let body;
  if (loading) {
    body = <p role="status">Loading topics…</p>;
  } else if (error !== null) {
    body = <Failure error={error} otherwise="The topics could not be loaded." />;
  } else {
    body = (
      <>
        {suggestion && (
          <p className="suggestion">
            Suggested next: <strong>{suggestion.topic}</strong> ({suggestion.reason})
          </p>
        )}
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
        <button type="button" onClick={() => navigate(paths.start)}>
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
