// Failures in plain words: the sentence a student reads for a command's error string. The error string itself goes
// to the "Details" disclosure beside it (Failure.tsx) and to the console; it never goes into the sentence, which
// names no port, address or file.

export const UNREACHABLE = "Cannot reach the Quorvix service. Check the network, or try again in a moment.";
export const SERVICE_TROUBLE = "The Quorvix service could not answer just now. Try again in a moment.";
export const WRONG_CREDENTIALS = "Wrong user name or password.";
export const MISSING_CREDENTIALS = "Enter your user name and password.";
export const NAME_TAKEN = "That user name is taken.";
export const MISSING_SIGN_UP_FIELDS = "Enter a user name and a password.";
export const KEEP_SIGN_IN_FAILED = "Could not keep the sign-in on this computer.";
export const SIGN_IN_FAILED = "Could not sign in.";
export const SIGN_UP_FAILED = "Could not sign up.";
// The service refuses a new password shorter than this (counted in characters, as it counts them).
export const MIN_PASSWORD_LENGTH = 8;
export const PASSWORD_TOO_SHORT = `Choose a password of at least ${MIN_PASSWORD_LENGTH} characters.`;
export const KEEPS_STOPPING =
  "Quorvix's service on this computer keeps stopping. Close Quorvix and open it again; if that does not help, ask whoever looks after this computer.";

// The backend's fixed text once the companion server has ended soon after each of its last starts.
const LOCAL_SERVICES_KEEP_STOPPING = "The local services keep stopping: ";

// The plain sentence when the app's own server keeps stopping, or null.
function keepsStopping(raw: unknown): string | null {
  return String(raw).startsWith(LOCAL_SERVICES_KEEP_STOPPING) ? KEEPS_STOPPING : null;
}

// How the backend describes a request that got no answer: the HTTP client's words for a connection that could not
// be made, secured or kept, the backend's own for its time limits, and those of the app's own server when it is not
// running. Any of them, anywhere in an error string, means the service could not be reached.
const NO_ANSWER = [
  "Failed to connect to",
  "Could not connect to server",
  "Couldn't connect to server",
  "Could not resolve host",
  "Couldn't resolve host",
  "Could not resolve proxy",
  "Connection refused",
  "Connection reset",
  "Connection timed out",
  "Operation timed out",
  "Resolving timed out",
  "Empty reply from server",
  "Recv failure",
  "Send failure",
  "SSL",
  "TLS",
  "the service did not complete the connection within",
  "the service sent nothing for",
  "The local services",
  "quorvix-server",
];

// A status of 500 to 599 in the texts the backend makes of an answer it did not expect.
const SERVICE_FAILED = /\b(?:API error|API returned|error code:) 5\d\d\b/;

function detail(error: string, prefix: string): string {
  return error.startsWith(prefix) ? error.slice(prefix.length) : error;
}

export function isUnreachable(error: string): boolean {
  return NO_ANSWER.some((words) => error.includes(words));
}

// The sentence for any command's failure: the service out of reach, the service failing, or else `otherwise`, which
// says what did not happen in the screen's own words.
export function plainFailure(raw: unknown, otherwise: string): string {
  const error = String(raw);
  const stopping = keepsStopping(error);
  if (stopping !== null) return stopping;
  if (isUnreachable(error)) return UNREACHABLE;
  if (SERVICE_FAILED.test(error)) return SERVICE_TROUBLE;
  return otherwise;
}

// The account commands add these prefixes only when no answer came back at all (connection, name lookup, TLS or
// time-out).
const SIGN_IN_NOT_SENT = /^Post error: Failed to (signin|request a JWT Token): /;
const SIGN_UP_NOT_SENT = "Post error: Failed to send new account request: ";
// The one token-exchange failure that is an answer rather than a transport failure.
const TOKEN_REFUSED = "Post error: Failed to request a JWT Token: the service reported the token as invalid";
const SIGN_UP_STATUS = /^Post error: Failed to create account error code: (\d+)/;

// A refused login is not told apart by the backend: its answer is taken as a refresh token, and the exchange of that
// "token" fails to parse or is reported invalid. Blank fields are refused the same way, so they are named first.
export function signInFailure(raw: unknown, username: string, password: string): string {
  const error = String(raw);
  const plain = keepsStopping(error);
  if (plain !== null) return plain;
  if (error !== TOKEN_REFUSED && SIGN_IN_NOT_SENT.test(error)) return UNREACHABLE;
  if (error === TOKEN_REFUSED || error.startsWith("Parse error: ")) {
    return username === "" || password === "" ? MISSING_CREDENTIALS : WRONG_CREDENTIALS;
  }
  if (error.startsWith("File error: ")) return KEEP_SIGN_IN_FAILED;
  return plainFailure(error, SIGN_IN_FAILED);
}

// The start-up sign-in check fails only when a saved sign-in could not be checked: no answer from the service, or the
// renewed sign-in could not be kept on this computer.
export function statusCheckFailure(raw: unknown): string {
  const error = String(raw);
  const plain = keepsStopping(error);
  if (plain !== null) return plain;
  if (error.startsWith("File error: ")) {
    return `Could not keep the sign-in on this computer: ${detail(error, "File error: ")}`;
  }
  return UNREACHABLE;
}

export function signUpFailure(raw: unknown, username: string, password: string): string {
  const error = String(raw);
  const plain = keepsStopping(error);
  if (plain !== null) return plain;
  if (error.startsWith(SIGN_UP_NOT_SENT)) return UNREACHABLE;
  const status = SIGN_UP_STATUS.exec(error)?.[1];
  // 403 is the reviewer's reserved name, which is taken as far as a student can tell.
  if (status === "409" || status === "403") return NAME_TAKEN;
  if (status === "400" && (username === "" || password === "")) return MISSING_SIGN_UP_FIELDS;
  if (status === "400" && [...password].length < MIN_PASSWORD_LENGTH) return PASSWORD_TOO_SHORT;
  return plainFailure(error, SIGN_UP_FAILED);
}
