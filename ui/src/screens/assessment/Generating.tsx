import { focusOnShow } from "../../focus";

// While the questions are being made.
export default function Generating({ topic }: { topic: string }) {
  return (
    <main className="container assessment-container">
      <h1 key="loading" tabIndex={-1} ref={focusOnShow}>{`Assessment: ${topic}`}</h1>
      <p role="status">Generating questions…</p>
    </main>
  );
}
