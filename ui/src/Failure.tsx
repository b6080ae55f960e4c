import { plainFailure } from "./failures";

// The technical text of a failure, folded away behind "Details" for whoever has to look into it.
export function Details({ error }: { error: string }) {
  return (
    <details className="failure-details">
      <summary>Details</summary>
      <p>{error}</p>
    </details>
  );
}

// A failure as every screen shows it: one plain sentence, announced, and the command's error under "Details".
// `otherwise` is what did not happen, in the screen's words, for plainFailure; `sentence` replaces its choice.
export default function Failure({ error, otherwise, sentence }: { error: string; otherwise?: string; sentence?: string }) {
  return (
    <div className="failure">
      <p className="error" role="alert">
        {sentence ?? plainFailure(error, otherwise ?? "Something went wrong.")}
      </p>
      <Details error={error} />
    </div>
  );
}
