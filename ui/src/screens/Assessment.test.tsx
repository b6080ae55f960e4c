import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";

import * as bridge from "../bridge";
import type { Info, QuestionPair } from "../bridge";
import { deferred, renderRoute } from "../test-utils";
import { NOT_LOWEST_TERMS, writtenAsAsked } from "../judge";
import Assessment, { REVIEWER_USERNAME } from "./Assessment";
import { KEPT } from "./assessment/Complete";
import { runReducer, startRun, type Run, type RunAction } from "./assessment/run";

vi.mock("../bridge");

const student: Info = { first_name: "Ada", last_name: "Lovelace", username: "ada" };
const five: QuestionPair[] = [
  { question: "What is 3 * 4?", answer: "twelve " },
  { question: "What is 2 + 2?", answer: "4" },
  { question: "What is <b>x</b> if x + 1 = 3?", answer: "2" },
  { question: "What is 10 / 4?", answer: "2.5" },
  { question: "What is 1 + 1?", answer: "2" },
];

function setUp(pairs: QuestionPair[] = five, account: Info = student) {
  vi.mocked(bridge.appDataDir).mockResolvedValue("/data");
  vi.mocked(bridge.generateAssessment).mockResolvedValue(pairs);
  vi.mocked(bridge.getAccountDetails).mockResolvedValue(account);
  return renderRoute("/assessment", <Assessment />, { topic: "Arithmetic" });
}

async function answer(user: ReturnType<typeof userEvent.setup>, text: string, button: string) {
  await user.type(screen.getByLabelText("Your answer:"), text);
  await user.click(screen.getByRole("button", { name: button }));
}

function expectNoActiveContent() {
  const main = screen.getByRole("main");
  expect(main.querySelector("script")).toBeNull();
  for (const element of main.querySelectorAll("*")) {
    for (const attribute of element.attributes) {
      expect(attribute.name.startsWith("on")).toBe(false);
      expect(attribute.value.trim().toLowerCase().startsWith("javascript:")).toBe(false);
    }
  }
}

describe("runReducer", () => {
  const state = (changes: Partial<Run>): Run => ({ ...startRun, ...changes });
  const right = { typed: "Twelve", correct: true, note: null, hinted: false };
  const submit = (answer: string, count = 3, key?: QuestionPair["key"]): RunAction => ({
    type: "submitted",
    pair: { question: "q", answer, key },
    count,
  });

  it.each<[string, Run, RunAction, Run]>([
    ["typing fills the field", startRun, { type: "typed", text: " 4 " }, state({ answer: " 4 " })],
    [
      "a submitted answer is trimmed, judged and the next question asked",
      state({ answer: " Twelve " }),
      submit("twelve "),
      state({ index: 1, answers: [right] }),
    ],
    [
      "a wrong answer is kept with its verdict",
      state({ index: 1, answer: "5", answers: [right] }),
      submit("4"),
      state({ index: 2, answers: [right, { typed: "5", correct: false, note: null, hinted: false }] }),
    ],
    [
      "with a key the judge's verdict and note are kept",
      state({ answer: "0.5" }),
      submit("1/2", 3, { kind: "fraction", value: "1/2" }),
      state({ index: 1, answers: [{ typed: "0.5", correct: true, note: writtenAsAsked("1/2"), hinted: false }] }),
    ],
    ["showing the hint marks the current question", state({ answer: "4" }), { type: "hintShown" }, state({ answer: "4", hinted: true })],
    [
      "an answer after the hint is marked, and the next question starts without it",
      state({ answer: "Twelve", hinted: true }),
      submit("twelve"),
      state({ index: 1, answers: [{ ...right, hinted: true }] }),
    ],
    ["no hint once saving", state({ phase: "saving" }), { type: "hintShown" }, state({ phase: "saving" })],
    ["a blank answer is not submitted", state({ answer: "   " }), submit("4"), state({ answer: "   " })],
    [
      "the last answer starts the saving",
      state({ index: 1, answer: "4", answers: [right] }),
      submit("4", 2),
      state({ index: 1, answers: [right, { typed: "4", correct: true, note: null, hinted: false }], phase: "saving" }),
    ],
    ["with no questions nothing is submitted", state({ answer: "4" }), submit("4", 0), state({ answer: "4" })],
    [
      "saving ends",
      state({ answers: [right], phase: "saving" }),
      { type: "saved" },
      state({ answers: [right], phase: "done" }),
    ],
    [
      "a failed save ends with its error",
      state({ answers: [right], phase: "saving" }),
      { type: "saveFailed", error: "Failed to update knowledge: down" },
      state({ answers: [right], phase: "done", saveError: "Failed to update knowledge: down" }),
    ],
    [
      "typing changes nothing once saving",
      state({ phase: "saving" }),
      { type: "typed", text: "x" },
      state({ phase: "saving" }),
    ],
    [
      "nothing is submitted a second time",
      state({ answer: "4", phase: "saving" }),
      submit("4"),
      state({ answer: "4", phase: "saving" }),
    ],
    ["a save answer outside saving changes nothing", startRun, { type: "saved" }, startRun],
    [
      "a save failure outside saving changes nothing",
      state({ phase: "done" }),
      { type: "saveFailed", error: "x" },
      state({ phase: "done" }),
    ],
  ])("%s", (_case, before, action, after) => {
    const frozen = structuredClone(before);
    expect(runReducer(before, action)).toEqual(after);
    expect(before).toEqual(frozen);
  });
});

describe("Assessment", () => {
  it("goes to the learn screen when no topic was passed", async () => {
    const router = renderRoute("/assessment", <Assessment />);
    await waitFor(() => expect(router.state.location.pathname).toBe("/learn"));
    // A redirect written the usual way replaces the entry; here every navigation pushes one.
    expect(router.state.historyAction).toBe("PUSH");
    expect(bridge.generateAssessment).not.toHaveBeenCalled();
  });

  it("asks five questions, scores them and grades every answer in order", async () => {
    const grading = deferred<null>();
    vi.mocked(bridge.gradeAssessment).mockReturnValue(grading.promise);
    const router = setUp();
    const user = userEvent.setup();

    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Assessment: Arithmetic");
    expect(screen.getByText("Generating questions…")).toBeInTheDocument();
    await screen.findByText("Question 1 of 5");
    expect(bridge.generateAssessment).toHaveBeenCalledWith("/data", "Arithmetic", 5);
    expect(screen.getByLabelText("Your answer:")).toHaveFocus();

    await answer(user, " Twelve ", "Next");
    expect(screen.getByText("Question 2 of 5")).toBeInTheDocument();
    expect(screen.getByLabelText("Your answer:")).toHaveValue("");
    await answer(user, "5", "Next");
    await answer(user, "2", "Next");
    await answer(user, "2.50", "Next");
    expect(screen.queryByRole("button", { name: "Next" })).not.toBeInTheDocument();
    await answer(user, "2", "Finish");

    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Assessment Complete");
    expect(screen.getByText("Saving results…")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Back to Learn" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Home" })).toBeDisabled();
    expect(screen.getByText("Score:").querySelector("strong")?.textContent).toBe("3 / 5");
    expect(screen.getByText("Topic:").querySelector("strong")?.textContent).toBe("Arithmetic");

    const items = document.querySelectorAll(".results-list > .result-item");
    expect([...items].map((item) => item.classList.contains("correct"))).toEqual([true, false, true, false, true]);
    expect(within(items[0] as HTMLElement).getByText("Your answer: Twelve")).toBeInTheDocument();
    expect(within(items[0] as HTMLElement).queryByText(/Correct answer:/)).not.toBeInTheDocument();
    expect(within(items[1] as HTMLElement).getByText(/Correct answer:/).textContent).toBe("Correct answer: 4");
    expect(within(items[3] as HTMLElement).getByText(/Correct answer:/).textContent).toBe("Correct answer: 2.5");
    expect(items[2].querySelector("p")?.innerHTML).toBe("<strong>Q3:</strong> <span>What is <b>x</b> if x + 1 = 3?</span>");

    await waitFor(() => expect(bridge.gradeAssessment).toHaveBeenCalledTimes(1));
    expect(bridge.gradeAssessment).toHaveBeenCalledWith(
      "/data",
      [true, false, true, false, true].map((correct) => ({ topic: "Arithmetic", correct })),
      expect.stringMatching(/^[0-9a-f]{32}$/),
    );

    grading.resolve(null);
    await waitFor(() => expect(screen.queryByText("Saving results…")).not.toBeInTheDocument());
    await user.click(screen.getByRole("button", { name: "Back to Learn" }));
    expect(router.state.location.pathname).toBe("/learn");
  });

  it("submits with Enter but never a blank answer", async () => {
    setUp();
    const user = userEvent.setup();
    await screen.findByText("Question 1 of 5");
    const input = screen.getByLabelText("Your answer:");

    await user.type(input, "   ");
    expect(screen.getByRole("button", { name: "Next" })).toBeDisabled();
    await user.type(input, "{Enter}");
    expect(screen.getByText("Question 1 of 5")).toBeInTheDocument();

    await user.type(input, "twelve{Enter}");
    expect(screen.getByText("Question 2 of 5")).toBeInTheDocument();
  });

  it("counts and scores the number of questions actually received", async () => {
    setUp(five.slice(0, 2));
    const user = userEvent.setup();
    await screen.findByText("Question 1 of 2");
    await answer(user, "twelve", "Next");
    await answer(user, "4", "Finish");
    expect(screen.getByText("Score:").querySelector("strong")?.textContent).toBe("2 / 2");
  });

  it.each([
    [REVIEWER_USERNAME, true],
    ["Tamsel", false],
    [" tamsel", false],
    ["ada", false],
  ])("shows the answer disclosure to %s: %s", async (username, shown) => {
    setUp(five, { ...student, username });
    await screen.findByText("Question 1 of 5");
    expect(screen.queryByText("Show Answer") !== null).toBe(shown);
    if (shown) expect(document.querySelector("details > p")?.textContent).toBe("twelve ");
  });

  // Every place that shows service HTML: the question, the disclosed answer, the hint, and in the results the
  // question, the answer and the worked solution.
  it.each([
    ["a script element", '<script>window.__xss = "script"</script>'],
    ["an event-handler attribute", '<img src="x" onerror="window.__xss = \'onerror\'">'],
    ["a javascript: URL", '<a href="javascript:window.__xss=\'href\'">link</a>'],
  ])("removes %s from question and answer HTML", async (_kind, payload) => {
    const user = userEvent.setup();
    setUp(
      [
        {
          question: `Solve <i>this</i> ${payload}`,
          answer: `<b>7</b> ${payload}`,
          hint: `<u>think</u> ${payload}`,
          solution: [`<em>step</em> ${payload}`],
        },
      ],
      { ...student, username: REVIEWER_USERNAME },
    );
    await screen.findByText("Question 1 of 1");
    const question = screen.getByRole("heading", { level: 2, name: "Question" }).nextElementSibling!;
    expect(question.querySelector("i")?.textContent).toBe("this");
    expect(document.querySelector("details > p b")?.textContent).toBe("7");
    await user.click(screen.getByRole("button", { name: "Show hint" }));
    expect(document.querySelector(".hint u")?.textContent).toBe("think");
    expectNoActiveContent();

    await answer(user, "wrong", "Finish");
    expect(screen.getByText(/Correct answer:/).querySelector("b")?.textContent).toBe("7");
    expect(document.querySelector(".solution li em")?.textContent).toBe("step");
    expectNoActiveContent();
    for (const link of document.querySelectorAll("a")) await user.click(link);
    expect((window as { __xss?: string }).__xss).toBeUndefined();
  });

  it("with no questions generated offers only Cancel and grades nothing", async () => {
    const router = setUp([]);
    expect(await screen.findByText("No questions were generated for this topic.")).toBeInTheDocument();
    expect(screen.queryByLabelText("Your answer:")).not.toBeInTheDocument();
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Cancel"]);

    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(router.state.location.pathname).toBe("/learn");
    expect(bridge.gradeAssessment).not.toHaveBeenCalled();
  });

  it.each([
    ["Back to Learn", "/learn"],
    ["Home", "/"],
  ])("after grading, %s opens %s", async (name, path) => {
    const router = setUp([{ question: "q", answer: "a" }]);
    vi.mocked(bridge.gradeAssessment).mockResolvedValue(null);
    const user = userEvent.setup();
    await screen.findByText("Question 1 of 1");
    await answer(user, "a", "Finish");

    const button = screen.getByRole("button", { name });
    await waitFor(() => expect(button).toBeEnabled());
    await user.click(button);
    expect(router.state.location.pathname).toBe(path);
    expect(router.state.historyAction).toBe("PUSH");
  });

  it("shows the student's answer as plain text", async () => {
    setUp([{ question: "q", answer: "a" }]);
    vi.mocked(bridge.gradeAssessment).mockResolvedValue(null);
    const user = userEvent.setup();
    await screen.findByText("Question 1 of 1");
    await answer(user, "<b>bold</b>", "Finish");
    expect(screen.getByText("Your answer: <b>bold</b>")).toBeInTheDocument();
  });

  it.each([
    ["question generation", () => vi.mocked(bridge.generateAssessment).mockRejectedValue("Failed to generate questions: 503")],
    ["the account lookup", () => vi.mocked(bridge.getAccountDetails).mockRejectedValue("Failed to generate questions: 503")],
  ])("a failure of %s shows the error view", async (_step, fail) => {
    vi.mocked(bridge.appDataDir).mockResolvedValue("/data");
    vi.mocked(bridge.generateAssessment).mockResolvedValue(five);
    vi.mocked(bridge.getAccountDetails).mockResolvedValue(student);
    fail();
    const router = renderRoute("/assessment", <Assessment />, { topic: "Arithmetic" });

    const error = await screen.findByText("The questions for this assessment could not be made.");
    expect(error).toHaveClass("error");
    expect(error).toHaveAttribute("role", "alert");
    expect(screen.getByText("Details").closest("details")).toHaveTextContent("Failed to generate questions: 503");
    expect(screen.getByRole("heading", { level: 1 })).toHaveFocus();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Assessment");
    await userEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(router.state.location.pathname).toBe("/learn");
  });

  it("keeps the score and the results when grading fails, with the error above the buttons and no retry", async () => {
    setUp(five.slice(0, 2));
    vi.mocked(bridge.gradeAssessment).mockRejectedValue("Failed to update knowledge: API error 400 Bad Request: {}");
    const user = userEvent.setup();
    await screen.findByText("Question 1 of 2");
    await answer(user, "twelve", "Next");
    await answer(user, "5", "Finish");

    const alert = await screen.findByRole("alert");
    expect(alert).toHaveTextContent("Your results could not be saved.");
    expect(alert).toHaveClass("error");
    const details = screen.getByText("Details").closest("details")!;
    expect(details).toHaveTextContent("Failed to update knowledge: API error 400 Bad Request: {}");
    expect(details).not.toHaveAttribute("open");
    expect(screen.queryByRole("button", { name: "Try again" })).not.toBeInTheDocument();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Assessment Complete");
    expect(screen.getByText("Topic:").querySelector("strong")?.textContent).toBe("Arithmetic");
    expect(screen.getByText("Score:").querySelector("strong")?.textContent).toBe("1 / 2");
    expect(document.querySelectorAll(".results-list > .result-item")).toHaveLength(2);
    // Between the results and the buttons, which are enabled again.
    const back = screen.getByRole("button", { name: "Back to Learn" });
    expect(alert.parentElement!.nextElementSibling).toBe(back);
    expect(document.querySelector(".results-list")!.compareDocumentPosition(alert)).toBe(Node.DOCUMENT_POSITION_FOLLOWING);
    expect(back).toBeEnabled();
    expect(screen.getByRole("button", { name: "Home" })).toBeEnabled();
    expect(screen.queryByText("Saving results…")).not.toBeInTheDocument();
    expect(bridge.gradeAssessment).toHaveBeenCalledTimes(1);
  });

  it("says results the service could not take are kept, and Try again sends them until they are saved", async () => {
    setUp(five.slice(0, 1));
    const cause = "Failed to update knowledge: Failed to connect to 127.0.0.1 port 38393 after 0 ms: Couldn't connect";
    vi.mocked(bridge.gradeAssessment).mockResolvedValue({ outcome: "kept", error: cause });
    const user = userEvent.setup();
    await screen.findByText("Question 1 of 1");
    await answer(user, "twelve", "Finish");

    const note = await screen.findByRole("alert");
    expect(note).toHaveTextContent(KEPT);
    expect(note.textContent).not.toMatch(/38393|127\.0\.0\.1/);
    expect(screen.getByText("Details").closest("details")).toHaveTextContent(cause);
    expect(screen.getByText("Score:").querySelector("strong")?.textContent).toBe("1 / 1");
    const id = vi.mocked(bridge.gradeAssessment).mock.calls[0][2];

    // Still out of reach: the note stays with the new reason, and the buttons come back.
    const again = deferred<bridge.OutboxOutcome[]>();
    vi.mocked(bridge.sendOutbox).mockReturnValue(again.promise);
    await user.click(screen.getByRole("button", { name: "Try again" }));
    expect(screen.getByRole("status")).toHaveTextContent("Saving results…");
    expect(screen.getByRole("button", { name: "Home" })).toBeDisabled();
    expect(screen.queryByRole("button", { name: "Try again" })).not.toBeInTheDocument();
    again.resolve([{ id, outcome: "kept", error: "Failed to log progress: API error 503 Service Unavailable: " }]);
    expect(await screen.findByRole("alert")).toHaveTextContent(KEPT);
    expect(screen.getByText("Details").closest("details")).toHaveTextContent("503 Service Unavailable");
    expect(bridge.sendOutbox).toHaveBeenCalledWith("/data");

    // Taken at last: nothing more is said, as after a grading that went through at once.
    vi.mocked(bridge.sendOutbox).mockResolvedValue([
      { id: "older", outcome: "sent" },
      { id, outcome: "sent" },
    ]);
    await user.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(screen.queryByRole("alert")).not.toBeInTheDocument());
    expect(screen.queryByRole("button", { name: "Try again" })).not.toBeInTheDocument();
    expect(screen.queryByText("Details")).not.toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Home" })).toBeEnabled();
  });

  it.each<[string, (id: string) => void, string]>([
    [
      "refused by the service: shown as a refused grading, with no retry",
      (id) =>
        vi.mocked(bridge.sendOutbox).mockResolvedValue([
          { id, outcome: "failed", error: "Failed to update knowledge: API error 401 Unauthorized: {}" },
        ]),
      "Your results could not be saved.",
    ],
    [
      "without a token: still kept",
      () => vi.mocked(bridge.sendOutbox).mockRejectedValue("Post error: Failed to request a JWT Token: Could not resolve host: kt"),
      KEPT,
    ],
  ])("Try again, %s", async (_case, answerRetry, sentence) => {
    setUp(five.slice(0, 1));
    vi.mocked(bridge.gradeAssessment).mockResolvedValue({ outcome: "kept", error: "Failed to update knowledge: Connection refused" });
    const user = userEvent.setup();
    await screen.findByText("Question 1 of 1");
    await answer(user, "twelve", "Finish");
    await screen.findByRole("button", { name: "Try again" });
    answerRetry(vi.mocked(bridge.gradeAssessment).mock.calls[0][2]);
    await user.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(bridge.sendOutbox).toHaveBeenCalledTimes(1));
    expect(await screen.findByRole("alert")).toHaveTextContent(sentence);
    expect(screen.queryByRole("button", { name: "Try again" }) !== null).toBe(sentence === KEPT);
  });

  it("tells in text whether each result was right, announces saving and starts each view at its heading", async () => {
    const grading = deferred<null>();
    vi.mocked(bridge.gradeAssessment).mockReturnValue(grading.promise);
    setUp(five.slice(0, 2));
    const user = userEvent.setup();
    expect(screen.getByRole("status")).toHaveTextContent("Generating questions…");
    expect(screen.getByRole("heading", { level: 1 })).toHaveFocus();
    await screen.findByText("Question 1 of 2");
    expect(screen.getByRole("textbox", { name: "Your answer:" })).toHaveFocus();
    await answer(user, "twelve", "Next");
    await answer(user, "5", "Finish");

    expect(screen.getByRole("heading", { level: 1, name: "Assessment Complete" })).toHaveFocus();
    expect(screen.getByRole("status")).toHaveTextContent("Saving results…");
    const items = document.querySelectorAll(".results-list > .result-item");
    expect(items[0].querySelector(".visually-hidden")?.textContent).toBe("Correct. ");
    expect(items[1].querySelector(".visually-hidden")?.textContent).toBe("Incorrect. ");
    expect(items[0].textContent).toMatch(/^Correct\. Q1:/);
    grading.resolve(null);
    await waitFor(() => expect(screen.queryByRole("status")).not.toBeInTheDocument());
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });

  describe("with answer keys, hints and worked solutions", () => {
    const tutored: QuestionPair[] = [
      {
        question: "What is 1/2 + 1/16?",
        answer: "9/16",
        hint: "Write 1/2 in <i>sixteenths</i>.",
        solution: ["1/2 = 8/16", "8/16 + 1/16 = <b>9/16</b>"],
        key: { kind: "fraction", value: "9/16", lowest_terms: true },
      },
      {
        question: "Simplify 8:14.",
        answer: "4:7",
        solution: ["Divide both by 2.", "The ratio is 4:7."],
        key: { kind: "ratio", value: "4:7", lowest_terms: true },
      },
      {
        question: "How many pupils walk?",
        answer: "255",
        hint: "Find 10% first.",
        solution: ["10% of 850 is 85.", "30% is 255."],
        key: { kind: "integer", value: "255", units: ["pupils"] },
      },
      { question: "What is 3 + 4?", answer: "7", solution: ["3 + 4 = 7"] },
    ];

    it("judges other forms, offers the hint, reports hinted answers as not correct and explains wrong ones", async () => {
      vi.mocked(bridge.gradeAssessment).mockResolvedValue(null);
      setUp(tutored);
      const user = userEvent.setup();
      await screen.findByText("Question 1 of 4");
      expect(screen.queryByText(/sixteenths/)).not.toBeInTheDocument();
      await user.click(screen.getByRole("button", { name: "Show hint" }));
      const hint = document.querySelector(".question-card .hint")!;
      expect(hint.textContent).toBe("Hint: Write 1/2 in sixteenths.");
      expect(hint.querySelector("i")?.textContent).toBe("sixteenths");
      // Below the question, in place of the button, and read with the answer field.
      expect(hint.previousElementSibling?.textContent).toBe("What is 1/2 + 1/16?");
      expect(screen.queryByRole("button", { name: "Show hint" })).not.toBeInTheDocument();
      expect(screen.getByLabelText("Your answer:")).toHaveFocus();
      expect(screen.getByRole("textbox", { name: "Your answer:" })).toHaveAccessibleDescription(
        "Hint: Write 1/2 in sixteenths.",
      );
      await answer(user, "0.5625", "Next");

      // The next question has no hint: no button, and nothing of the last one's.
      expect(screen.queryByRole("button", { name: "Show hint" })).not.toBeInTheDocument();
      expect(document.querySelector(".hint")).toBeNull();
      await answer(user, "8:14", "Next");
      expect(screen.getByRole("button", { name: "Show hint" })).toBeInTheDocument();
      await answer(user, "255 pupils", "Next");
      await answer(user, "8", "Finish");

      expect(screen.getByText("Score:").querySelector("strong")?.textContent).toBe("2 / 4");
      const items = [...document.querySelectorAll<HTMLElement>(".results-list > .result-item")];
      expect(items.map((item) => item.classList.contains("correct"))).toEqual([true, false, true, false]);
      const notes = items.map((item) => [...item.querySelectorAll(".result-note")].map((p) => p.textContent));
      expect(notes).toEqual([["Answered with a hint.", writtenAsAsked("9/16")], [NOT_LOWEST_TERMS], [], []]);

      // Only the items that are not right get the solution, after the correct answer, as an ordered list.
      expect(items.map((item) => within(item).queryByRole("heading", { name: "How to solve it" }) !== null)).toEqual([
        false,
        true,
        false,
        true,
      ]);
      const solution = within(items[1]).getByRole("heading", { level: 2, name: "How to solve it" }).parentElement!;
      expect(solution.previousElementSibling?.textContent).toBe("Correct answer: 4:7");
      expect(within(solution).getAllByRole("listitem").map((li) => li.textContent)).toEqual([
        "Divide both by 2.",
        "The ratio is 4:7.",
      ]);
      expect(solution.querySelector("ol")).not.toBeNull();

      await waitFor(() => expect(bridge.gradeAssessment).toHaveBeenCalledTimes(1));
      expect(bridge.gradeAssessment).toHaveBeenCalledWith(
        "/data",
        [false, false, true, false].map((correct) => ({ topic: "Arithmetic", correct })),
        expect.any(String),
      );
    });

    it("without a key judges as before; a blank hint offers no button; without a solution only the correct answer shows", async () => {
      vi.mocked(bridge.gradeAssessment).mockResolvedValue(null);
      setUp([
        { question: "What is 6 + 6?", answer: "12", hint: " " },
        { question: "What is 6 × 2?", answer: "12", key: { kind: "integer", value: "12" } },
      ]);
      const user = userEvent.setup();
      await screen.findByText("Question 1 of 2");
      expect(screen.queryByRole("button", { name: "Show hint" })).not.toBeInTheDocument();
      await answer(user, "12.0", "Next");
      await answer(user, "12.0", "Finish");
      const items = [...document.querySelectorAll<HTMLElement>(".results-list > .result-item")];
      expect(items.map((item) => item.className)).toEqual(["result-item incorrect", "result-item correct"]);
      expect(items[0].querySelector(".result-note")).toBeNull();
      expect(items[0].querySelector(".solution")).toBeNull();
      expect(items[1].querySelector(".result-note")?.textContent).toBe(writtenAsAsked("12"));
      await waitFor(() => expect(bridge.gradeAssessment).toHaveBeenCalledTimes(1));
      expect(bridge.gradeAssessment).toHaveBeenCalledWith(
        "/data",
        [
          { topic: "Arithmetic", correct: false },
          { topic: "Arithmetic", correct: true },
        ],
        expect.any(String),
      );
    });
  });

  it("Cancel during the questions grades nothing", async () => {
    const router = setUp();
    await screen.findByText("Question 1 of 5");
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(router.state.location.pathname).toBe("/learn");
    expect(bridge.gradeAssessment).not.toHaveBeenCalled();
  });
});
