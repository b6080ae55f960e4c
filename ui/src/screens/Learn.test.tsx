import { screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";

import * as bridge from "../bridge";
import { renderRoute } from "../test-utils";
import Learn from "./Learn";

vi.mock("../bridge");

describe("Learn", () => {
  beforeEach(() => {
    vi.mocked(bridge.appDataDir).mockResolvedValue("/data");
  });

  it("selects the first topic and starts an assessment on the chosen one", async () => {
    vi.mocked(bridge.fetchTopics).mockResolvedValue(["Algebra", "Geometry", "Calculus"]);
    const router = renderRoute("/learn", <Learn />);

    expect(screen.getByRole("status")).toHaveTextContent("Loading topics…");
    expect(screen.getByRole("heading", { level: 1, name: "Learn" })).toHaveFocus();
    const select = await screen.findByRole("combobox", { name: "Select a topic:" });
    expect(select).toHaveValue("Algebra");
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["Algebra", "Geometry", "Calculus"]);
    expect(bridge.fetchTopics).toHaveBeenCalledWith("/data");

    await userEvent.selectOptions(select, "Geometry");
    await userEvent.click(screen.getByRole("button", { name: "Start Assessment" }));
    expect(router.state.location.pathname).toBe("/assessment");
    expect(router.state.location.state).toEqual({ topic: "Geometry" });
    expect(router.state.historyAction).toBe("PUSH");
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
