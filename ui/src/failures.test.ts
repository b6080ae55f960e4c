import fixture from "../../tests/fixtures/failures.json";
import { plainFailure, signInFailure, signUpFailure, statusCheckFailure } from "./failures";

// tests/fixtures/failures.json holds the error texts the backend writes, each checked against the real code by the
// C++ tests; here each must read as its plain sentence wherever it is shown.

type Shown = { on: string; username?: string; password?: string; says: string };

const OTHERWISE = "The screen's own sentence.";

function sentence(error: string, shown: Shown): string {
  const username = shown.username ?? "ada";
  const password = shown.password ?? "long enough";
  switch (shown.on) {
    case "sign in":
      return signInFailure(error, username, password);
    case "sign up":
      return signUpFailure(error, username, password);
    case "sign-in check":
      return statusCheckFailure(error);
    case "any screen":
      return plainFailure(error, OTHERWISE);
    default:
      throw new Error(`unknown place in the fixture: ${shown.on}`);
  }
}

const cases = fixture.failures.flatMap((failure) =>
  failure.shown.map((shown: Shown) => ({ id: failure.id, error: failure.error, example: failure.example, shown })),
);

describe("the error texts of tests/fixtures/failures.json", () => {
  it.each(cases)("$id on $shown.on reads as its plain sentence", ({ error, example, shown }) => {
    if (example !== undefined) expect(example.startsWith(error)).toBe(true);
    expect(sentence(example ?? error, shown)).toBe(shown.says);
  });
});
