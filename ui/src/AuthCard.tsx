import type { ReactNode } from "react";

import { Details } from "./Failure";
import { focusOnShow } from "./focus";

// What a card shows of a failed request: the plain sentence, and the command's error under "Details".
export type CardFailure = { sentence: string; error: string };

// The frame of the sign-in and sign-up screens: the heading, the card's fields and buttons, and the alert that reads
// out a failure.
export default function AuthCard({
  title,
  failure,
  children,
}: {
  title: string;
  failure: CardFailure | null;
  children: ReactNode;
}) {
  return (
    <div className="auth-container" role="main">
      <div className="auth-card">
        {/* The heading, not the first field, takes the focus: a focused field would show its ring. */}
        <h1 tabIndex={-1} ref={focusOnShow}>
          {title}
        </h1>
        {children}
        {/* Present while empty, so that assistive technology announces the text when it arrives. */}
        <div role="alert" className="auth-error">
          {failure?.sentence}
        </div>
        {failure && <Details error={failure.error} />}
      </div>
    </div>
  );
}

// Runs an account request for a card: the failure is cleared first, so that the same failure twice is announced
// twice; on success `done` runs, on failure the error is logged and described in plain words.
export function attempt(
  request: Promise<unknown>,
  done: () => void,
  what: string,
  describe: (error: unknown) => string,
  setFailure: (failure: CardFailure | null) => void,
) {
  setFailure(null);
  request.then(done, (error) => {
    console.error(`Failed to ${what}:`, error);
    setFailure({ sentence: describe(error), error: String(error) });
  });
}
