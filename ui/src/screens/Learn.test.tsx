import { screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";

import * as bridge from "../bridge";
import { renderRoute } from "../test-utils";
import Learn from "./Learn";

vi.mock("../bridge");

describe("Learn", () => {
  beforeEach(() => {
    vi.mocked(bridge.appDataDir).mockResolvedValue("/data");
    vi.mocked(bridge.fetchProgression).mockResolvedValue([]);
  });

  const suggestion = () => document.querySelector(".suggestion");

  it("selects the first topic and starts an assessment on the chosen one", async () => {
    vi.mocked(bridge.fetchTopics).mockResolvedValue(["Algebra", "Geometry", "Calculus"]);
    vi.mocked(bridge.fetchProgression).mockResolvedValue([{ skill_name: "Geometry", progression: 0.5 }]);
    const router = renderRoute("/learn", <Learn />);

    expect(screen.getByRole("status")).toHaveTextContent("Loading topics…");
    expect(screen.getByRole("heading", { level: 1, name: "Learn" })).toHaveFocus();
    const select = await screen.findByRole("combobox", { name: "Select a topic:" });
    expect(select).toHaveValue("Algebra");
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["Algebra", "Geometry", "Calculus"]);
    expect(bridge.fetchTopics).toHaveBeenCalledWith("/data");

    await userEvent.selectOptions(select, "Calculus");
    await userEvent.click(screen.getByRole("button", { name: "Start Assessment" }));
    expect(router.state.location.pathname).toBe("/assessment");
    expect(router.state.location.state).toEqual({ topic: "Calculus" });
    expect(router.state.historyAction).toBe("PUSH");
  });

  it("suggests the weakest topic above the select, which starts on it", async () => {
    vi.mocked(bridge.fetchTopics).mockResolvedValue(["Algebra", "Geometry", "Calculus"]);
    vi.mocked(bridge.fetchProgression).mockResolvedValue([
      { skill_name: "Algebra", progression: 0.97 },
      { skill_name: "Geometry", progression: 0.62 },
      { skill_name: "Calculus", progression: 0.8 },
    ]);
    const router = renderRoute("/learn", <Learn />);

    const select = await screen.findByRole("combobox", { name: "Select a topic:" });
    expect(suggestion()).toHaveTextContent(/^Suggested next: Geometry \(62 % so far\)$/);
    expect(suggestion()!.querySelector("strong")).toHaveTextContent(/^Geometry$/);
    // Above the select.
    expect(suggestion()!.compareDocumentPosition(select) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(select).toHaveValue("Geometry");
    expect(bridge.fetchProgression).toHaveBeenCalledWith("/data");
    // Histories are needed only when every topic is mastered.
    expect(bridge.fetchSkillHistory).not.toHaveBeenCalled();
    await userEvent.click(screen.getByRole("button", { name: "Start Assessment" }));
    expect(router.state.location.state).toEqual({ topic: "Geometry" });
  });

  it("with every topic mastered suggests the one practised longest ago, from the histories", async () => {
    vi.useFakeTimers({ toFake: ["Date"], now: Date.UTC(2026, 11, 17, 12) });
    vi.mocked(bridge.fetchTopics).mockResolvedValue(["Algebra", "Geometry"]);
    vi.mocked(bridge.fetchProgression).mockResolvedValue([
      { skill_name: "Algebra", progression: 0.99 },
      { skill_name: "Geometry", progression: 0.96 },
    ]);
    vi.mocked(bridge.fetchSkillHistory).mockImplementation(async (_dir, skill) =>
      skill === "Algebra"
        ? [
            { skill_name: "Algebra", progression: 0.5, recorded_at: "2026-11-01T09:00:00Z" },
            { skill_name: "Algebra", progression: 0.99, recorded_at: "2026-11-26T09:00:00Z" },
          ]
        : [{ skill_name: "Geometry", progression: 0.96, recorded_at: "2026-12-10T09:00:00Z" }],
    );
    renderRoute("/learn", <Learn />);

    const select = await screen.findByRole("combobox", { name: "Select a topic:" });
    vi.useRealTimers();
    expect(suggestion()).toHaveTextContent(/^Suggested next: Algebra \(last practised 3 weeks ago\)$/);
    expect(select).toHaveValue("Algebra");
    expect(bridge.fetchSkillHistory).toHaveBeenCalledWith("/data", "Geometry");
  });

  it.each([
    ["the skills", () => vi.mocked(bridge.fetchProgression).mockRejectedValue("Failed to fetch skills: timeout")],
    [
      "a history",
      () => {
        vi.mocked(bridge.fetchProgression).mockResolvedValue([
          { skill_name: "Algebra", progression: 1 },
          { skill_name: "Geometry", progression: 1 },
        ]);
        vi.mocked(bridge.fetchSkillHistory).mockRejectedValue("API error 500 Internal Server Error: ");
      },
    ],
  ])("when %s cannot be fetched the screen is as without a suggestion, and says nothing of it", async (_case, arrange) => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.mocked(bridge.fetchTopics).mockResolvedValue(["Algebra", "Geometry"]);
    arrange();
    renderRoute("/learn", <Learn />);

    const select = await screen.findByRole("combobox", { name: "Select a topic:" });
    expect(select).toHaveValue("Algebra");
    expect(suggestion()).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("button", { name: "Start Assessment" })).toBeEnabled();
    expect(logged).toHaveBeenCalled();
  });

  it("with no topics disables Start Assessment but Home still works", async () => {
    vi.mocked(bridge.fetchTopics).mockResolvedValue([]);
    const router = renderRoute("/learn", <Learn />);

    expect(await screen.findByRole("button", { name: "Start Assessment" })).toBeDisabled();
    expect(screen.queryAllByRole("option")).toHaveLength(0);
    await userEvent.click(screen.getByRole("button", { name: "Home" }));
    expect(router.state.location.pathname).toBe("/");
  });

  it("says in plain words that the topics could not be loaded, with the error under Details and no buttons", async () => {
    vi.mocked(bridge.fetchTopics).mockRejectedValue("Failed to fetch modules: timeout");
    renderRoute("/learn", <Learn />);

    const error = await screen.findByRole("alert");
    expect(error).toHaveTextContent("The topics could not be loaded.");
    expect(error).toHaveClass("error");
    expect(screen.getByText("Details").closest("details")).toHaveTextContent("Failed to fetch modules: timeout");
    expect(screen.getByRole("heading", { level: 1, name: "Learn" })).toHaveFocus();
    expect(screen.queryAllByRole("button")).toHaveLength(0);
  });
});
