// Plain-words explanations of the account commands' error strings, for the sign-in and sign-up screens. The raw
// strings keep going to the console; these are what the student reads.

export const UNREACHABLE = "Cannot reach the Quorvix service. Check the network, or try again in a moment.";
export const WRONG_CREDENTIALS = "Wrong user name or password.";
export const MISSING_CREDENTIALS = "Enter your user name and password.";
export const NAME_TAKEN = "That user name is taken.";
export const MISSING_SIGN_UP_FIELDS = "Enter a user name and a password.";
// The service refuses a new password shorter than this (counted in characters, as it counts them).
export const MIN_PASSWORD_LENGTH = 8;
export const PASSWORD_TOO_SHORT = `Choose a password of at least ${MIN_PASSWORD_LENGTH} characters.`;

// These prefixes are added only when no answer came back at all (connection, name lookup, TLS or time-out).
const SIGN_IN_NOT_SENT = /^Post error: Failed to (signin|request a JWT Token): /;
const SIGN_UP_NOT_SENT = "Post error: Failed to send new account request: ";
// The one token-exchange failure that is an answer rather than a transport failure.
const TOKEN_REFUSED = "Post error: Failed to request a JWT Token: the service reported the token as invalid";
const SIGN_UP_STATUS = /^Post error: Failed to create account error code: (\d+)/;

function detail(error: string, prefix: string): string {
  return error.startsWith(prefix) ? error.slice(prefix.length) : error;
}

// A refused login is not told apart by the backend: its answer is taken as a refresh token, and the exchange of that
// "token" fails to parse or is reported invalid. Blank fields are refused the same way, so they are named first.
export function signInFailure(raw: unknown, username: string, password: string): string {
  const error = String(raw);
  if (error !== TOKEN_REFUSED && SIGN_IN_NOT_SENT.test(error)) return UNREACHABLE;
  if (error === TOKEN_REFUSED || error.startsWith("Parse error: ")) {
    return username === "" || password === "" ? MISSING_CREDENTIALS : WRONG_CREDENTIALS;
  }
  if (error.startsWith("File error: ")) {
    return `Could not keep the sign-in on this computer: ${detail(error, "File error: ")}`;
  }
  return `Could not sign in: ${error}`;
}

// The start-up sign-in check fails only when a saved sign-in could not be checked: no answer from the service, or the
// renewed sign-in could not be kept on this computer.
export function statusCheckFailure(raw: unknown): string {
  const error = String(raw);
  if (error.startsWith("File error: ")) {
    return `Could not keep the sign-in on this computer: ${detail(error, "File error: ")}`;
  }
  return UNREACHABLE;
}

export function signUpFailure(raw: unknown, username: string, password: string): string {
  const error = String(raw);
  if (error.startsWith(SIGN_UP_NOT_SENT)) return UNREACHABLE;
  const status = SIGN_UP_STATUS.exec(error)?.[1];
  // 403 is the reviewer's reserved name, which is taken as far as a student can tell.
  if (status === "409" || status === "403") return NAME_TAKEN;
  if (status === "400" && (username === "" || password === "")) return MISSING_SIGN_UP_FIELDS;
  if (status === "400" && [...password].length < MIN_PASSWORD_LENGTH) return PASSWORD_TOO_SHORT;
  return `Could not sign up: ${error}`;
}
