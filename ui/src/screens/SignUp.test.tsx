import { screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";

import * as bridge from "../bridge";
import { deferred, renderRoute } from "../test-utils";
import SignUp from "./SignUp";

vi.mock("../bridge");

async function fillIn() {
  const user = userEvent.setup();
  await user.type(screen.getByPlaceholderText("Username"), "ada");
  await user.type(screen.getByPlaceholderText("Password"), "pw");
  await user.type(screen.getByPlaceholderText("First Name"), "Ada");
  await user.type(screen.getByPlaceholderText("Last Name"), "Lovelace");
  return user;
}

describe("SignUp", () => {
  it("shows the fields and buttons in order", () => {
    vi.mocked(bridge.appDataDir).mockReturnValue(deferred<string>().promise);
    renderRoute("/signup", <SignUp />);
    expect(screen.getByRole("heading", { level: 1, name: "Sign Up" })).toBeInTheDocument();
    const placeholders = [...document.querySelectorAll("input")].map((input) => input.placeholder);
    expect(placeholders).toEqual(["Username", "Password", "First Name", "Last Name"]);
    // The primary button first, so Tab then Enter signs up rather than throwing the form away.
    const buttons = screen.getAllByRole("button");
    expect(buttons.map((b) => b.textContent)).toEqual(["Sign Up", "Cancel"]);
    expect(buttons[0]).toHaveAttribute("type", "submit");
    expect(buttons[0]).not.toHaveClass("secondary");
    expect(buttons[1]).toHaveClass("secondary");
  });

  it("registers the account and goes to sign-in with the new user name", async () => {
    vi.mocked(bridge.appDataDir).mockResolvedValue("/data");
    vi.mocked(bridge.handleSignUp).mockResolvedValue(null);
    const router = renderRoute("/signup", <SignUp />);
    const user = await fillIn();
    await waitFor(() => expect(bridge.appDataDir).toHaveBeenCalled());
    await user.click(screen.getByRole("button", { name: "Sign Up" }));

    await waitFor(() => expect(router.state.location.pathname).toBe("/signin"));
    expect(router.state.location.state).toEqual({ created: "ada" });
    expect(router.state.historyAction).toBe("PUSH");
    expect(bridge.handleSignUp).toHaveBeenCalledWith("ada", "pw", "Ada", "Lovelace");
  });

  it("submits on Enter in any field", async () => {
    vi.mocked(bridge.appDataDir).mockResolvedValue("/data");
    vi.mocked(bridge.handleSignUp).mockResolvedValue(null);
    const router = renderRoute("/signup", <SignUp />);
    const user = await fillIn();
    await waitFor(() => expect(bridge.appDataDir).toHaveBeenCalled());
    await user.type(screen.getByPlaceholderText("First Name"), "{Enter}");
    await waitFor(() => expect(router.state.location.pathname).toBe("/signin"));
    expect(bridge.handleSignUp).toHaveBeenCalledTimes(1);
  });

  it("ignores Sign Up until the data directory is known", async () => {
    vi.mocked(bridge.appDataDir).mockReturnValue(deferred<string>().promise);
    renderRoute("/signup", <SignUp />);
    const user = await fillIn();
    await user.click(screen.getByRole("button", { name: "Sign Up" }));
    expect(bridge.handleSignUp).not.toHaveBeenCalled();
  });

  it("names every field and starts on the first", () => {
    vi.mocked(bridge.appDataDir).mockReturnValue(deferred<string>().promise);
    renderRoute("/signup", <SignUp />);
    expect(screen.getByRole("main")).toHaveClass("auth-container");
    for (const name of ["Username", "First Name", "Last Name"]) expect(screen.getByRole("textbox", { name })).toBeInTheDocument();
    expect(screen.getByLabelText("Password")).toHaveAttribute("type", "password");
    expect(screen.getByRole("textbox", { name: "Username" })).toHaveFocus();
    expect(screen.getByRole("alert")).toBeEmptyDOMElement();
  });

  it.each([
    ["a taken name", "ada", "Post error: Failed to create account error code: 409 Conflict", "That user name is taken."],
    ["an unreachable service", "ada", "Post error: Failed to send new account request: Could not connect to server", "Cannot reach the Quorvix service. Check the network, or try again in a moment."],
    ["an empty user name", "", "Post error: Failed to create account error code: 400 Bad Request", "Enter a user name and a password."],
    ["a short password", "ada", "Post error: Failed to create account error code: 400 Bad Request", "Choose a password of at least 8 characters."],
    ["the reserved name", "ada", "Post error: Failed to create account error code: 403 Forbidden", "That user name is taken."],
    ["a failing service", "ada", "Post error: Failed to create account error code: 500 Internal Server Error", "The Quorvix service could not answer just now. Try again in a moment."],
    ["another refusal", "ada", "Post error: Failed to create account error code: 418 I'm a teapot", "Could not sign up."],
  ])("%s shows its reason under the form, logs the error and stays", async (_case, name, raw, shown) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.mocked(bridge.appDataDir).mockResolvedValue("/data");
    vi.mocked(bridge.handleSignUp).mockRejectedValue(raw);
    const router = renderRoute("/signup", <SignUp />);
    const user = await fillIn();
    if (!name) await user.clear(screen.getByPlaceholderText("Username"));
    await waitFor(() => expect(bridge.appDataDir).toHaveBeenCalled());
    await user.click(screen.getByRole("button", { name: "Sign Up" }));

    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent(shown));
    expect(error).toHaveBeenCalledWith("Failed to sign up:", raw);
    expect(router.state.location.pathname).toBe("/signup");
    expect(screen.getByPlaceholderText("Last Name")).toHaveValue("Lovelace");
  });

  it("Cancel goes to the start screen", async () => {
    vi.mocked(bridge.appDataDir).mockResolvedValue("/data");
    const router = renderRoute("/signup", <SignUp />);
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(router.state.location.pathname).toBe("/");
    expect(bridge.handleSignUp).not.toHaveBeenCalled();
  });
});
