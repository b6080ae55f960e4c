import type { QuestionPair } from "../../bridge";
import { judge } from "../../judge";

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
