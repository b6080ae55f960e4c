import * as bridge from "./bridge";

// The command names and argument keys are the backend's contract; a typo here only shows up at run time.
describe("bridge", () => {
  const invoke = vi.fn();

  beforeEach(() => {
    invoke.mockResolvedValue("ok");
    window.__APP_BRIDGE__ = { invoke };
  });

  afterEach(() => {
    delete window.__APP_BRIDGE__;
  });

  it.each([
    ["appDataDir", () => bridge.appDataDir(), "plugin:path|resolve_directory", { directory: 14 }],
    ["checkSignInStatus", () => bridge.checkSignInStatus("/d"), "check_sign_in_status", { app_data_dir: "/d" }],
    ["signin", () => bridge.signin("/d", "u", "p"), "signin", { app_data_dir: "/d", username: "u", password: "p" }],
    [
      "handleSignUp",
      () => bridge.handleSignUp("u", "p", "F", "L"),
      "handle_sign_up",
      { first_name: "F", last_name: "L", username: "u", password: "p" },
    ],
    ["handleSignOut", () => bridge.handleSignOut("/d"), "handle_sign_out", { app_data_dir: "/d" }],
    ["getAccountDetails", () => bridge.getAccountDetails("/d"), "get_account_details", { app_data_dir: "/d" }],
    ["readQuestionType", () => bridge.readQuestionType("/d"), "read_question_type", { app_data_dir: "/d" }],
    ["toggleQuestionType", () => bridge.toggleQuestionType("/d"), "toggle_question_type", { app_data_dir: "/d" }],
    ["fetchTopics", () => bridge.fetchTopics("/d"), "handle_fetch_topics", { app_data_dir: "/d" }],
    [
      "generateAssessment",
      () => bridge.generateAssessment("/d", "Algebra", 5),
      "generate_assessment",
      { app_data_dir: "/d", topic: "Algebra", amount: 5 },
    ],
    [
      "gradeAssessment",
      () => bridge.gradeAssessment("/d", [{ topic: "Algebra", correct: true }]),
      "grade_assessment",
      { app_data_dir: "/d", results: [{ topic: "Algebra", correct: true }] },
    ],
    [
      "fetchHistoricalSkills",
      () => bridge.fetchHistoricalSkills("/d"),
      "handle_fetch_historical_skills",
      { app_data_dir: "/d" },
    ],
    [
      "fetchSkillHistory",
      () => bridge.fetchSkillHistory("/d", "Algebra"),
      "handle_fetch_skill_history",
      { app_data_dir: "/d", skill_name: "Algebra" },
    ],
  ])("%s sends its command with snake_case keys", async (_name, call, command, args) => {
    await expect(call()).resolves.toBe("ok");
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith(command, args);
  });

  it("passes the backend's error string through untouched", async () => {
    invoke.mockRejectedValue("Failed to read conf.json: No such file");
    await expect(bridge.readQuestionType("/d")).rejects.toBe("Failed to read conf.json: No such file");
  });
});
