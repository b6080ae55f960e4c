import { useEffect, useState, type KeyboardEvent } from "react";
import { useLocation, useNavigate } from "react-router";

import { focusOnShow } from "../focus";
import { appDataDir, generateAssessment, getAccountDetails, gradeAssessment, type Info, type QuestionPair } from "../bridge";
import { safeHtml } from "../html";

export const ASSESSMENT_LENGTH = 5;

// Only this account may peek at the expected answers; it is used to check generated questions.
export const REVIEWER_USERNAME = "tamsel";

type Item = { pair: QuestionPair; userAnswer: string; correct: boolean | null };

// Answers are compared as typed: surrounding white space and letter case are ignored, nothing else is interpreted.
export function isCorrect(typed: string, expected: string): boolean {
  return typed.trim().toLowerCase() === expected.trim().toLowerCase();
}

function topicFromState(state: unknown): string {
  if (state && typeof state === "object" && "topic" in state && typeof state.topic === "string") return state.topic;
  return "";
}

export default function Assessment() {
  const navigate = useNavigate();
  const topic = topicFromState(useLocation().state);

  const [items, setItems] = useState<Item[]>([]);
  const [index, setIndex] = useState(0);
  const [answer, setAnswer] = useState("");
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [finished, setFinished] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // A grading failure is kept apart from the others: the completion view stays, with the failure above its buttons.
  const [saveError, setSaveError] = useState<string | null>(null);
  const [account, setAccount] = useState<Info | null>(null);

  useEffect(() => {
    if (!topic) {
      navigate("/learn");
      return;
    }
    void (async () => {
      try {
        const dir = await appDataDir();
        const pairs = await generateAssessment(dir, topic, ASSESSMENT_LENGTH);
        setItems(pairs.map((pair) => ({ pair, userAnswer: "", correct: null })));
        setAccount(await getAccountDetails(dir));
      } catch (e) {
        setError(String(e));
      } finally {
        setLoading(false);
      }
    })();
  }, [topic, navigate]);

  const finish = async (answered: Item[]) => {
    setFinished(true);
    setSaving(true);
    try {
      const dir = await appDataDir();
      await gradeAssessment(
        dir,
        answered.map((item) => ({ topic, correct: item.correct === true })),
      );
    } catch (e) {
      // Not retried: the answers reported before the failure would be reported a second time.
      setSaveError(String(e));
    } finally {
      setSaving(false);
    }
  };

  const submit = () => {
    const current = items[index];
    const typed = answer.trim();
    if (!current || !typed) return;
    const answered = items.map((item, i) =>
      i === index ? { ...item, userAnswer: typed, correct: isCorrect(typed, item.pair.answer) } : item,
    );
    setItems(answered);
    setAnswer("");
    if (index === items.length - 1) void finish(answered);
    else setIndex(index + 1);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") submit();
  };

  if (!topic) return null;

  if (loading) {
    return (
      <main className="container assessment-container">
        <h1 key="loading" tabIndex={-1} ref={focusOnShow}>{`Assessment: ${topic}`}</h1>
        <p role="status">Generating questions…</p>
      </main>
    );
  }

  if (error !== null) {
    return (
      <main className="container assessment-container">
        <h1 key="error" tabIndex={-1} ref={focusOnShow}>
          Assessment
        </h1>
        <p className="error" role="alert">
          {error}
        </p>
        <button type="button" onClick={() => navigate("/learn")}>
          Back
        </button>
      </main>
    );
  }

  if (finished) {
    const score = items.filter((item) => item.correct === true).length;
    return (
      <main className="container assessment-container">
        <h1 key="complete" tabIndex={-1} ref={focusOnShow}>
          Assessment Complete
        </h1>
        <p>
          Topic: <strong>{topic}</strong>
        </p>
        <p>
          Score: <strong>{`${score} / ${items.length}`}</strong>
        </p>
        <div className="results-list">
          {items.map((item, i) => (
            <div key={i} className={`result-item ${item.correct === true ? "correct" : "incorrect"}`}>
              {/* The stripe's colour says it on screen; this says it to everyone else. */}
              <span className="visually-hidden">{item.correct === true ? "Correct. " : "Incorrect. "}</span>
              <p>
                <strong>{`Q${i + 1}:`}</strong> <span dangerouslySetInnerHTML={safeHtml(item.pair.question)} />
              </p>
              <p>{`Your answer: ${item.userAnswer}`}</p>
              {item.correct !== true && (
                <p>
                  Correct answer: <span dangerouslySetInnerHTML={safeHtml(item.pair.answer)} />
                </p>
              )}
            </div>
          ))}
        </div>
        {saving && <p role="status">Saving results…</p>}
        {saveError !== null && (
          <p className="error" role="alert">
            {saveError}
          </p>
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

  const current = items[index];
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

  const isLast = index === items.length - 1;
  return (
    <main className="container assessment-container">
      <h1 key="question">{`Assessment: ${topic}`}</h1>
      <p>{`Question ${index + 1} of ${items.length}`}</p>
      <div className="question-card">
        <h2>Question</h2>
        <p dangerouslySetInnerHTML={safeHtml(current.pair.question)} />
        <label htmlFor="answer-input">Your answer:</label>
        <input
          id="answer-input"
          type="text"
          autoFocus
          value={answer}
          onChange={(e) => setAnswer(e.target.value)}
          onKeyDown={onKeyDown}
        />
        <button type="button" disabled={!answer.trim()} onClick={submit}>
          {isLast ? "Finish" : "Next"}
        </button>
        {account?.username === REVIEWER_USERNAME && (
          <details>
            <summary>Show Answer</summary>
            <p dangerouslySetInnerHTML={safeHtml(current.pair.answer)} />
          </details>
        )}
      </div>
      <button type="button" onClick={() => navigate("/learn")}>
        Cancel
      </button>
    </main>
  );
}
