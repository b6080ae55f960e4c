import type { FormEvent, ReactNode } from "react";

import { Details } from "./Failure";

// The status line's id, for the field that it describes.
export const STATUS_ID = "auth-status";

type Props = {
  title: string;
  // A word of how the user got here, such as an account just made; empty for none.
  status?: string;
  failure: string;
  // The command's error behind the failure, shown under "Details"; empty for none.
  details?: string;
  // Runs for the primary button and for Enter in any field.
  onSubmit: () => void;
  // The fields (one marked to take the focus), then the primary button (type "submit") and the others.
  children: ReactNode;
};

// The frame of the sign-in and sign-up screens: the heading, a status line, the card's fields and buttons as one form,
// and the alert that reads out a failure.
export default function AuthCard({ title, status = "", failure, details = "", onSubmit, children }: Props) {
  const submit = (e: FormEvent) => {
    e.preventDefault();
    onSubmit();
  };
  return (
    <div className="auth-container" role="main">
      <div className="auth-card">
        <h1>{title}</h1>
        <p role="status" id={STATUS_ID} className="auth-status">
          {status}
        </p>
        {/* The fields' own checks are off: every field may be sent empty, and the service says what is missing. */}
        <form onSubmit={submit} noValidate>
          {children}
        </form>
        {/* Present while empty, so that assistive technology announces the text when it arrives. */}
        <div role="alert" className="auth-error">
          {failure}
        </div>
        {failure && details && <Details error={details} />}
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
  setFailure: (text: string) => void,
  setDetails: (text: string) => void = () => {},
) {
  setFailure("");
  request.then(done, (error) => {
    console.error(`Failed to ${what}:`, error);
    setFailure(describe(error));
    setDetails(String(error));
  });
}
