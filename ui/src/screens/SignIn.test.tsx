import { screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";

import * as bridge from "../bridge";
import { deferred, renderRoute } from "../test-utils";
import SignIn from "./SignIn";

vi.mock("../bridge");

describe("SignIn", () => {
  it("signs in with the texts exactly as typed and goes to the main menu", async () => {
    vi.mocked(bridge.appDataDir).mockResolvedValue("/data");
    vi.mocked(bridge.signin).mockResolvedValue(null);
    const router = renderRoute("/signin", <SignIn />);
    const user = userEvent.setup();

    expect(screen.getByRole("heading", { level: 1, name: "Sign In" })).toBeInTheDocument();
    await user.type(screen.getByPlaceholderText("Username"), " ada ");
    await user.type(screen.getByPlaceholderText("Password"), "s3cret ");
    expect(screen.getByPlaceholderText("Password")).toHaveAttribute("type", "password");
    await waitFor(() => expect(bridge.appDataDir).toHaveBeenCalled());
    await user.click(screen.getByRole("button", { name: "Sign In" }));

    await waitFor(() => expect(router.state.location.pathname).toBe("/main"));
    expect(bridge.signin).toHaveBeenCalledWith("/data", " ada ", "s3cret ");
  });

  it("ignores Sign In until the data directory is known", async () => {
    vi.mocked(bridge.appDataDir).mockReturnValue(deferred<string>().promise);
    renderRoute("/signin", <SignIn />);
    await userEvent.click(screen.getByRole("button", { name: "Sign In" }));
    expect(bridge.signin).not.toHaveBeenCalled();
  });

  it("names its fields, is one main landmark and starts on its heading", async () => {
    vi.mocked(bridge.appDataDir).mockResolvedValue("/data");
    renderRoute("/signin", <SignIn />);
    expect(screen.getByRole("main")).toHaveClass("auth-container");
    expect(screen.getByRole("textbox", { name: "Username" })).toBeInTheDocument();
    expect(screen.getByRole("heading", { level: 1, name: "Sign In" })).toHaveFocus();
    expect(screen.getByLabelText("Password")).toHaveAttribute("type", "password");
    // The alert region is there from the start, empty, so a later failure is announced.
    expect(screen.getByRole("alert")).toBeEmptyDOMElement();
    await waitFor(() => expect(bridge.appDataDir).toHaveBeenCalled());
  });

  it.each([
    ["a wrong password", "ada", "wrong", "Parse error: Failed to parse response: missing field `jwt_token`", "Wrong user name or password."],
    ["a refused token", "ada", "wrong", "Post error: Failed to request a JWT Token: the service reported the token as invalid", "Wrong user name or password."],
    ["an unreachable service", "ada", "pw", "Post error: Failed to signin: Could not connect to server", "Cannot reach the Quorvix service."],
    ["a service gone after the login", "ada", "pw", "Post error: Failed to request a JWT Token: Connection reset by peer", "Cannot reach the Quorvix service."],
    ["an empty password", "ada", "", "Parse error: Failed to parse response: missing field `jwt_token`", "Enter your user name and password."],
    ["an unwritable data directory", "ada", "pw", "File error: Failed to create directory: Permission denied", "Could not keep the sign-in on this computer: Failed to create directory: Permission denied"],
    ["a local server that keeps stopping", "ada", "pw", "The local services keep stopping: quorvix-server was ended by signal 9", "Quorvix's service on this computer keeps stopping. Close Quorvix and open it again; if that does not help, ask whoever looks after this computer."],
  ])("%s shows its reason under the form and keeps the typed texts", async (_case, name, password, raw, shown) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.mocked(bridge.appDataDir).mockResolvedValue("/data");
    vi.mocked(bridge.signin).mockRejectedValue(raw);
    const router = renderRoute("/signin", <SignIn />);
    const user = userEvent.setup();

    await user.type(screen.getByPlaceholderText("Username"), name);
    if (password) await user.type(screen.getByPlaceholderText("Password"), password);
    await waitFor(() => expect(bridge.appDataDir).toHaveBeenCalled());
    await user.click(screen.getByRole("button", { name: "Sign In" }));

    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent(shown));
    expect(error).toHaveBeenCalledWith("Failed to sign in:", raw);
    expect(router.state.location.pathname).toBe("/signin");
    expect(screen.getByPlaceholderText("Username")).toHaveValue(name);
    expect(screen.getByPlaceholderText("Password")).toHaveValue(password);
    // Below the form: after the last button of the card.
    const card = document.querySelector(".auth-card")!;
    expect(card.lastElementChild).toBe(screen.getByRole("alert"));
  });

  it("does not submit on Enter", async () => {
    vi.mocked(bridge.appDataDir).mockResolvedValue("/data");
    renderRoute("/signin", <SignIn />);
    await waitFor(() => expect(bridge.appDataDir).toHaveBeenCalled());
    await userEvent.type(screen.getByPlaceholderText("Password"), "pw{Enter}");
    expect(bridge.signin).not.toHaveBeenCalled();
  });

  it("Sign Up opens the sign-up screen", async () => {
    vi.mocked(bridge.appDataDir).mockResolvedValue("/data");
    const router = renderRoute("/signin", <SignIn />);
    await userEvent.click(screen.getByRole("button", { name: "Sign Up" }));
    expect(router.state.location.pathname).toBe("/signup");
  });
});
