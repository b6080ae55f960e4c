import { useRef, type Dispatch, type KeyboardEvent } from "react";
import { useNavigate } from "react-router";

import type { QuestionPair } from "../../bridge";
import { safeHtml } from "../../html";
import { paths } from "../../paths";
import type { Run, RunAction } from "./run";

type Props = {
  topic: string;
  run: Run;
  // The question asked now, and how many there are.
  pair: QuestionPair;
  count: number;
  // Whether the expected answer may be peeked at.
  reviewer: boolean;
  dispatch: Dispatch<RunAction>;
  onSubmit: () => void;
};

// One question at a time: the question, its hint on request, the answer field and the button to the next one.
export default function Asking({ topic, run, pair, count, reviewer, dispatch, onSubmit }: Props) {
  const navigate = useNavigate();
  const answerInput = useRef<HTMLInputElement>(null);
  const isLast = run.index === count - 1;
  // A blank hint would show only its label.
  const hint = pair.hint?.trim() ? pair.hint : null;

  // The button goes once pressed, so the focus returns to the answer, which the hint now describes.
  const showHint = () => {
    dispatch({ type: "hintShown" });
    answerInput.current?.focus();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") onSubmit();
  };

  return (
    <main className="container assessment-container">
      <h1 key="question">{`Assessment: ${topic}`}</h1>
      <p>{`Question ${run.index + 1} of ${count}`}</p>
      <div className="question-card">
        <h2>Question</h2>
        <p dangerouslySetInnerHTML={safeHtml(pair.question)} />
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
        <button type="button" disabled={!run.answer.trim()} onClick={onSubmit}>
          {isLast ? "Finish" : "Next"}
        </button>
        {reviewer && (
          <details>
            <summary>Show Answer</summary>
            <p dangerouslySetInnerHTML={safeHtml(pair.answer)} />
          </details>
        )}
      </div>
      <button type="button" onClick={() => navigate(paths.learn)}>
        Cancel
      </button>
    </main>
  );
}
