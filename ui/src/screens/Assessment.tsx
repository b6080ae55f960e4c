import { useEffect, useMemo, useReducer, useRef, useState, type KeyboardEvent } from "react";
import { useLocation, useNavigate } from "react-router";

import { focusOnShow } from "../focus";
import {
  appDataDir,
  generateAssessment,
  getAccountDetails,
  gradeAssessment,
  sendOutbox,
  type QuestionPair,
} from "../bridge";
import Failure from "../Failure";
import { safeHtml } from "../html";
import { judge } from "../judge";
import { useLoad } from "../useLoad";

export const ASSESSMENT_LENGTH = 5;

// Only this account may peek at the expected answers; it is used to check generated questions.
export const REVIEWER_USERNAME = "tamsel";

export const KEPT = "Your results are saved on this computer and will be sent when Quorvix can reach its service.";

// Names this visit's assessment to the backend, so grading and "Try again" talk about the same kept results.
export function newAssessmentId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

// One answered question: the answer as submitted, trimmed; whether it was right, with the judge's note on it; and
// whether the hint was shown before it was given.
export type Answer = { typed: string; correct: boolean; note: string | null; hinted: boolean };

// Knowledge tracing hears of a hinted answer as not correct: the skill is not known yet if it needed the hint. The
// score still counts it.
export const reportedCorrect = (answer: Answer) => answer.correct && !answer.hinted;

// The questions being worked through: asking them one by one, then saving the verdicts once, then done. A grading
// failure is kept apart from the generation's: the completion view stays, with the failure above its buttons.
// Verdicts the service could not take yet wait on this computer (`kept`, with the reason) until "Try again" saves
// them again.
export type Run = {
  index: number;
  // What the answer field holds.
  answer: string;
  // One per question answered so far, in order.
  answers: Answer[];
  // Whether the current question's hint is shown.
  hinted: boolean;
  phase: "asking" | "saving" | "done";
  saveError: string | null;
  kept: string | null;
};

export type RunAction =
  | { type: "typed"; text: string }
  | { type: "hintShown" }
  // The current question and how many questions there are.
  | { type: "submitted"; pair: QuestionPair; count: number }
  | { type: "saved" }
  | { type: "saveFailed"; error: string }
  | { type: "kept"; error: string }
  | { type: "retried" };

export const startRun: Run = {
  index: 0,
  answer: "",
  answers: [],
  hinted: false,
  phase: "asking",
  saveError: null,
  kept: null,
};

export function runReducer(run: Run, action: RunAction): Run {
  switch (action.type) {
    case "typed":
      return run.phase === "asking" ? { ...run, answer: action.text } : run;
    case "hintShown":
      return run.phase === "asking" ? { ...run, hinted: true } : run;
    case "submitted": {
      const typed = run.answer.trim();
      if (run.phase !== "asking" || !typed || run.index >= action.count) return run;
      const verdict = judge(typed, action.pair.answer, action.pair.key);
      const answers = [...run.answers, { typed, ...verdict, hinted: run.hinted }];
      if (run.index === action.count - 1) return { ...run, answer: "", answers, hinted: false, phase: "saving" };
      return { ...run, index: run.index + 1, answer: "", answers, hinted: false };
    }
    case "saved":
      return run.phase === "saving" ? { ...run, phase: "done", kept: null } : run;
    case "saveFailed":
      return run.phase === "saving" ? { ...run, phase: "done", saveError: action.error, kept: null } : run;
    case "kept":
      return run.phase === "saving" ? { ...run, phase: "done", kept: action.error } : run;
    case "retried":
      return run.phase === "done" && run.kept !== null ? { ...run, phase: "saving" } : run;
  }
}

function topicFromState(state: unknown): string {
  if (state && typeof state === "object" && "topic" in state && typeof state.topic === "string") return state.topic;
  return "";
}

async function generate(topic: string) {
  const dir = await appDataDir();
  const pairs = await generateAssessment(dir, topic, ASSESSMENT_LENGTH);
  return { pairs, account: await getAccountDetails(dir) };
}

// The worked solution of a question answered wrongly, one list item per step.
function Solution({ steps }: { steps: string[] }) {
  return (
    <div className="solution">
      <h2>How to solve it</h2>
      <ol>
        {steps.map((step, i) => (
          <li key={i} dangerouslySetInnerHTML={safeHtml(step)} />
        ))}
      </ol>
    </div>
  );
}

export default function Assessment() {
  const navigate = useNavigate();
  const topic = topicFromState(useLocation().state);

  useEffect(() => {
    if (!topic) navigate("/learn");
  }, [topic, navigate]);
  const generation = useLoad(useMemo(() => (topic ? () => generate(topic) : null), [topic]));
  const pairs = generation.data?.pairs ?? [];
  const account = generation.data?.account;

  const [run, dispatch] = useReducer(runReducer, startRun);
  const answerInput = useRef<HTMLInputElement>(null);
  const saving = run.phase === "saving";
  const [assessmentId] = useState(newAssessmentId);

  const grade = async (answers: Answer[]) => {
    try {
      const dir = await appDataDir();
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
      const outcomes = await sendOutbox(await appDataDir());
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

  // The button goes once pressed, so the focus returns to the answer, which the hint now describes.
  const showHint = () => {
    dispatch({ type: "hintShown" });
    answerInput.current?.focus();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") submit();
  };

  if (!topic) return null;

  if (generation.loading) {
    return (
      <main className="container assessment-container">
        <h1 key="loading" tabIndex={-1} ref={focusOnShow}>{`Assessment: ${topic}`}</h1>
        <p role="status">Generating questions…</p>
      </main>
    );
  }

  if (generation.error !== null) {
    return (
      <main className="container assessment-container">
        <h1 key="error" tabIndex={-1} ref={focusOnShow}>
          Assessment
        </h1>
        <Failure error={generation.error} otherwise="The questions for this assessment could not be made." />
        <button type="button" onClick={() => navigate("/learn")}>
          Back
        </button>
      </main>
    );
  }

  if (run.phase !== "asking") {
    const score = run.answers.filter((answer) => answer.correct).length;
    return (
      <main className="container assessment-container">
        <h1 key="complete" tabIndex={-1} ref={focusOnShow}>
          Assessment Complete
        </h1>
        <p>
          Topic: <strong>{topic}</strong>
        </p>
        <p>
          Score: <strong>{`${score} / ${pairs.length}`}</strong>
        </p>
        <div className="results-list">
          {pairs.map((pair, i) => {
            const given = run.answers[i];
            const correct = given?.correct === true;
            return (
              <div key={i} className={`result-item ${correct ? "correct" : "incorrect"}`}>
                {/* The stripe's colour says it on screen; this says it to everyone else. */}
                <span className="visually-hidden">{correct ? "Correct. " : "Incorrect. "}</span>
                <p>
                  <strong>{`Q${i + 1}:`}</strong> <span dangerouslySetInnerHTML={safeHtml(pair.question)} />
                </p>
                <p>{`Your answer: ${given?.typed ?? ""}`}</p>
                {given?.hinted && <p className="result-note">Answered with a hint.</p>}
                {given?.note && <p className="result-note">{given.note}</p>}
                {!correct && (
                  <p>
                    Correct answer: <span dangerouslySetInnerHTML={safeHtml(pair.answer)} />
                  </p>
                )}
                {!correct && pair.solution && pair.solution.length > 0 && <Solution steps={pair.solution} />}
              </div>
            );
          })}
        </div>
        {saving && <p role="status">Saving results…</p>}
        {run.saveError !== null && <Failure error={run.saveError} otherwise="Your results could not be saved." />}
        {run.kept !== null && !saving && (
          <>
            <Failure error={run.kept} sentence={KEPT} />
            <button type="button" onClick={() => void tryAgain()}>
              Try again
            </button>
          </>
        )}
        <button type="button" disabled={saving} onClick={() => navigate("/learn")}>
          Back to Learn
        </button>
        <button type="button" disabled={saving} onClick={() => navigate("/")}>
          Home
        </button>
      </main>
    );
  }

  const current = pairs[run.index];
  if (!current) {
    // The service may answer with no questions at all; there is then nothing to ask or grade.
    return (
      <main className="container assessment-container">
        <h1 key="empty" tabIndex={-1} ref={focusOnShow}>{`Assessment: ${topic}`}</h1>
        <p>No questions were generated for this topic.</p>
        <button type="button" onClick={() => navigate("/learn")}>
          Cancel
        </button>
      </main>
    );
  }

  const isLast = run.index === pairs.length - 1;
  // A blank hint would show only its label.
  const hint = current.hint?.trim() ? current.hint : null;
  return (
    <main className="container assessment-container">
      <h1 key="question">{`Assessment: ${topic}`}</h1>
      <p>{`Question ${run.index + 1} of ${pairs.length}`}</p>
      <div className="question-card">
        <h2>Question</h2>
        <p dangerouslySetInnerHTML={safeHtml(current.question)} />
        {hint &&
          (run.hinted ? (
            <p className="hint" id="hint">
              <strong>Hint:</strong> <span dangerouslySetInnerHTML={safeHtml(hint)} />
            </p>
          ) : (
            <button type="button" className="hint-button" onClick={showHint}>
              Show hint
            </button>
          ))}
        <label htmlFor="answer-input">Your answer:</label>
        <input
          id="answer-input"
          ref={answerInput}
          type="text"
          aria-describedby={run.hinted && hint ? "hint" : undefined}
          autoFocus
          value={run.answer}
          onChange={(e) => dispatch({ type: "typed", text: e.target.value })}
          onKeyDown={onKeyDown}
        />
        <button type="button" disabled={!run.answer.trim()} onClick={submit}>
          {isLast ? "Finish" : "Next"}
        </button>
        {account?.username === REVIEWER_USERNAME && (
          <details>
            <summary>Show Answer</summary>
            <p dangerouslySetInnerHTML={safeHtml(current.answer)} />
          </details>
        )}
      </div>
      <button type="button" onClick={() => navigate("/learn")}>
        Cancel
      </button>
    </main>
  );
}
