import { screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";

import * as bridge from "../bridge";
import { deferred, renderRoute } from "../test-utils";
import Settings from "./Settings";

vi.mock("../bridge");

const LABEL = "AI Question Mode (Please limit use to necessary cases only as it costs money)";

describe("Settings", () => {
  beforeEach(() => {
    vi.mocked(bridge.appDataDir).mockResolvedValue("/data");
  });

  it.each([true, false])("shows the stored question mode %s", async (mode) => {
    vi.mocked(bridge.readQuestionType).mockResolvedValue(mode);
    renderRoute("/settings", <Settings />);

    expect(screen.getByText("Loading settings…")).toHaveClass("settings-container");
    const box = await screen.findByRole("checkbox", { name: LABEL });
    expect(box).toHaveProperty("checked", mode);
    expect(bridge.readQuestionType).toHaveBeenCalledWith("/data");
    const row = box.parentElement!;
    expect(row.tagName).toBe("LABEL");
    expect(row).toHaveClass("toggle-row");
    expect(row.parentElement).toHaveClass("settings-section");
    expect([...row.children].map((child) => child.tagName)).toEqual(["SPAN", "INPUT"]);
  });

  it("flips the checkbox only after the toggle is stored, also when the label is clicked", async () => {
    vi.mocked(bridge.readQuestionType).mockResolvedValue(false);
    const pending = deferred<null>();
    vi.mocked(bridge.toggleQuestionType).mockReturnValue(pending.promise);
    renderRoute("/settings", <Settings />);
    const box = await screen.findByRole("checkbox", { name: LABEL });

    await userEvent.click(screen.getByText(LABEL));
    await waitFor(() => expect(bridge.toggleQuestionType).toHaveBeenCalledWith("/data"));
    expect(box).not.toBeChecked();

    pending.resolve(null);
    await waitFor(() => expect(box).toBeChecked());
  });

  it("keeps the checkbox as it was when the toggle fails", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.mocked(bridge.readQuestionType).mockResolvedValue(true);
    vi.mocked(bridge.toggleQuestionType).mockRejectedValue("Failed to write conf.json: read-only");
    renderRoute("/settings", <Settings />);
    const box = await screen.findByRole("checkbox", { name: LABEL });

    await userEvent.click(box);
    await waitFor(() =>
      expect(error).toHaveBeenCalledWith("Failed to toggle question type:", "Failed to write conf.json: read-only"),
    );
    expect(box).toBeChecked();
  });

  it("shows the mode unchecked when it cannot be read, and still lets it be toggled", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.mocked(bridge.readQuestionType).mockRejectedValue("Failed to read conf.json: denied");
    vi.mocked(bridge.toggleQuestionType).mockResolvedValue(null);
    renderRoute("/settings", <Settings />);
    const box = await screen.findByRole("checkbox", { name: LABEL });

    expect(box).not.toBeChecked();
    expect(error).toHaveBeenCalledWith("Failed to load question type:", "Failed to read conf.json: denied");
    await userEvent.click(box);
    await waitFor(() => expect(box).toBeChecked());
  });

  it("Back to Main Menu opens the main menu", async () => {
    vi.mocked(bridge.readQuestionType).mockResolvedValue(false);
    const router = renderRoute("/settings", <Settings />);
    await userEvent.click(await screen.findByRole("button", { name: "Back to Main Menu" }));
    expect(router.state.location.pathname).toBe("/main");
  });
});
