import { useNavigate } from "react-router";

import { focusOnShow } from "../../focus";
import { paths } from "../../paths";

// The service may answer with no questions at all; there is then nothing to ask or grade.
export default function NoQuestions({ topic }: { topic: string }) {
  const navigate = useNavigate();
  return (
    <main className="container assessment-container">
      <h1 key="empty" tabIndex={-1} ref={focusOnShow}>{`Assessment: ${topic}`}</h1>
      <p>No questions were generated for this topic.</p>
      <button type="button" onClick={() => navigate(paths.learn)}>
        Cancel
      </button>
    </main>
  );
}
