import { screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";

import * as bridge from "../bridge";
import { renderRoute } from "../test-utils";
import MainMenu from "./MainMenu";

vi.mock("../bridge");

const ada = { first_name: "Ada", last_name: "Lovelace", username: "ada" };

describe("MainMenu", () => {
  beforeEach(() => {
    vi.mocked(bridge.appDataDir).mockResolvedValue("/data");
  });

  it("greets the account by first name after loading", async () => {
    vi.mocked(bridge.getAccountDetails).mockResolvedValue(ada);
    renderRoute("/main", <MainMenu />);

    expect(screen.getByText("Loading account…")).toHaveClass("main-container");
    const heading = await screen.findByRole("heading", { level: 1 });
    expect(heading.textContent).toBe("Welcome to Quorvix, Ada");
    expect(bridge.getAccountDetails).toHaveBeenCalledWith("/data");
    expect(screen.getByRole("main")).toHaveClass("container", "main-container");
    const nav = screen.getAllByRole("button").filter((b) => b.classList.contains("navoptions"));
    expect(nav.map((b) => b.textContent)).toEqual(["Progress", "Learn", "Settings"]);
    expect(nav[0].parentElement).toHaveClass("row");

    // The Sign Out style reaches only a button directly inside .mainmenu directly inside the main element.
    const signOut = screen.getByRole("button", { name: "Sign Out" });
    expect(signOut).not.toHaveAttribute("class");
    expect(signOut.parentElement).toHaveClass("mainmenu");
    expect(signOut.parentElement?.parentElement).toBe(screen.getByRole("main"));
    expect(signOut.previousElementSibling).toBe(nav[0].parentElement);
  });

  it("keeps the comma and blank when the first name is empty", async () => {
    vi.mocked(bridge.getAccountDetails).mockResolvedValue({ ...ada, first_name: "" });
    renderRoute("/main", <MainMenu />);
    expect((await screen.findByRole("heading", { level: 1 })).textContent).toBe("Welcome to Quorvix, ");
  });

  it.each([
    ["Progress", "/progress"],
    ["Learn", "/learn"],
    ["Settings", "/settings"],
  ])("%s opens %s", async (name, path) => {
    vi.mocked(bridge.getAccountDetails).mockResolvedValue(ada);
    const router = renderRoute("/main", <MainMenu />);
    await userEvent.click(await screen.findByRole("button", { name }));
    expect(router.state.location.pathname).toBe(path);
  });

  it("shows the failure view without buttons when the account cannot be loaded", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.mocked(bridge.getAccountDetails).mockRejectedValue("Failed to fetch info: 500");
    renderRoute("/main", <MainMenu />);

    expect(await screen.findByText("Failed to load account")).toHaveClass("main-container");
    expect(screen.getByRole("main")).toHaveAttribute("aria-live", "assertive");
    expect(screen.queryAllByRole("button")).toHaveLength(0);
    expect(error).toHaveBeenCalledWith("Failed to load account:", "Failed to fetch info: 500");
  });

  it("signs out and returns to the start screen", async () => {
    vi.mocked(bridge.getAccountDetails).mockResolvedValue(ada);
    vi.mocked(bridge.handleSignOut).mockResolvedValue(null);
    const router = renderRoute("/main", <MainMenu />);
    await userEvent.click(await screen.findByRole("button", { name: "Sign Out" }));

    await waitFor(() => expect(router.state.location.pathname).toBe("/"));
    expect(bridge.handleSignOut).toHaveBeenCalledWith("/data");
  });

  it("logs a failed sign-out and stays", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.mocked(bridge.getAccountDetails).mockResolvedValue(ada);
    vi.mocked(bridge.handleSignOut).mockRejectedValue("File error: busy");
    const router = renderRoute("/main", <MainMenu />);
    await userEvent.click(await screen.findByRole("button", { name: "Sign Out" }));

    await waitFor(() => expect(error).toHaveBeenCalledWith("Sign out failed:", "File error: busy"));
    expect(router.state.location.pathname).toBe("/main");
  });
});
