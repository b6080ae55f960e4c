import { useNavigate } from "react-router";

import type { QuestionPair } from "../../bridge";
import Failure from "../../Failure";
import { focusOnShow } from "../../focus";
import { safeHtml } from "../../html";
import { paths } from "../../paths";
import type { Run } from "./run";

export const KEPT = "Your results are saved on this computer and will be sent when Quorvix can reach its service.";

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

type Props = { topic: string; pairs: QuestionPair[]; run: Run; onTryAgain: () => void };

// The score and every question with the answer given, while the results are saved and after: the saving failure,
// or the results kept on this computer with the button that sends them again.
export default function Complete({ topic, pairs, run, onTryAgain }: Props) {
  const navigate = useNavigate();
  const saving = run.phase === "saving";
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
          <button type="button" onClick={onTryAgain}>
            Try again
          </button>
        </>
      )}
      <button type="button" disabled={saving} onClick={() => navigate(paths.learn)}>
        Back to Learn
      </button>
      <button type="button" disabled={saving} onClick={() => navigate(paths.start)}>
        Home
      </button>
    </main>
  );
}
