import { useEffect, useMemo, useReducer, useState } from "react";
import { useLocation, useNavigate } from "react-router";

import { generateAssessment, getAccountDetails, gradeAssessment, sendOutbox } from "../bridge";
import { useDataDir } from "../dataDir";
import { paths } from "../paths";
import { useLoad } from "../useLoad";
import Asking from "./assessment/Asking";
import Complete from "./assessment/Complete";
import Generating from "./assessment/Generating";
import GenerationFailed from "./assessment/GenerationFailed";
import NoQuestions from "./assessment/NoQuestions";
import { newAssessmentId, reportedCorrect, runReducer, startRun, type Answer, type RunAction } from "./assessment/run";

export const ASSESSMENT_LENGTH = 5;

// Only this account may peek at the expected answers; it is used to check generated questions.
export const REVIEWER_USERNAME = "tamsel";

function topicFromState(state: unknown): string {
  if (state && typeof state === "object" && "topic" in state && typeof state.topic === "string") return state.topic;
  return "";
}

async function generate(dir: string, topic: string) {
  const pairs = await generateAssessment(dir, topic, ASSESSMENT_LENGTH);
  return { pairs, account: await getAccountDetails(dir) };
}

// The screen holds the questions, the run through them (runReducer) and the saving of the results; each of its views
// is a component of its own.
export default function Assessment() {
  const navigate = useNavigate();
  const topic = topicFromState(useLocation().state);
  const dataDir = useDataDir();

  useEffect(() => {
    if (!topic) navigate(paths.learn);
  }, [topic, navigate]);
  const generation = useLoad(
    useMemo(() => (topic ? async () => generate(await dataDir(), topic) : null), [dataDir, topic]),
  );
  const pairs = generation.data?.pairs ?? [];
  const account = generation.data?.account;

  const [run, dispatch] = useReducer(runReducer, startRun);
  const [assessmentId] = useState(newAssessmentId);

  const grade = async (answers: Answer[]) => {
    try {
      const dir = await dataDir();
      const grading = await gradeAssessment(
        dir,
        answers.map((answer) => ({ topic, correct: reportedCorrect(answer) })),
        assessmentId,
      );
      dispatch(grading?.outcome === "kept" ? { type: "kept", error: grading.error } : { type: "saved" });
    } catch (e) {
      // A refused report is not tried again: the service would refuse it again.
      dispatch({ type: "saveFailed", error: String(e) });
    }
  };

  // The kept results are sent again, each report with the key it had, so the service counts none of them twice.
  const tryAgain = async () => {
    dispatch({ type: "retried" });
    try {
      const outcomes = await sendOutbox(await dataDir());
      // Absent: a send started elsewhere (after another request) took it meanwhile.
      const mine = outcomes.find((outcome) => outcome.id === assessmentId);
      if (!mine || mine.outcome === "sent") dispatch({ type: "saved" });
      else if (mine.outcome === "kept") dispatch({ type: "kept", error: mine.error ?? "" });
      else dispatch({ type: "saveFailed", error: mine.error ?? "" });
    } catch (e) {
      // Nothing was sent, so the results are still kept.
      dispatch({ type: "kept", error: String(e) });
    }
  };

  const submit = () => {
    const current = pairs[run.index];
    if (!current) return;
    const action: RunAction = { type: "submitted", pair: current, count: pairs.length };
    // The reducer is pure, so its answer here is the state the dispatch leads to; the last answer starts the grading.
    const next = runReducer(run, action);
    dispatch(action);
    if (next.phase === "saving" && run.phase === "asking") void grade(next.answers);
  };

  if (!topic) return null;

  if (generation.loading) return <Generating topic={topic} />;
  if (generation.error !== null) return <GenerationFailed error={generation.error} />;
  if (run.phase !== "asking") {
    return <Complete topic={topic} pairs={pairs} run={run} onTryAgain={() => void tryAgain()} />;
  }
  const current = pairs[run.index];
  if (!current) return <NoQuestions topic={topic} />;
  return (
    <Asking
      topic={topic}
      run={run}
      pair={current}
      count={pairs.length}
      reviewer={account?.username === REVIEWER_USERNAME}
      dispatch={dispatch}
      onSubmit={submit}
    />
  );
}
