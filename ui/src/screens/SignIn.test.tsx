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

  it("names its fields, is one main landmark and starts on the first field", async () => {
    vi.mocked(bridge.appDataDir).mockResolvedValue("/data");
    renderRoute("/signin", <SignIn />);
    expect(screen.getByRole("main")).toHaveClass("auth-container");
    expect(screen.getByRole("textbox", { name: "Username" })).toHaveFocus();
    expect(screen.getByLabelText("Password")).toHaveAttribute("type", "password");
    // The live regions are there from the start, empty, so a later text is announced.
    expect(screen.getByRole("alert")).toBeEmptyDOMElement();
    expect(screen.getByRole("status")).toBeEmptyDOMElement();
    await waitFor(() => expect(bridge.appDataDir).toHaveBeenCalled());
  });

  it("puts the primary button first, Sign Up after it as a secondary one", () => {
    vi.mocked(bridge.appDataDir).mockReturnValue(deferred<string>().promise);
    renderRoute("/signin", <SignIn />);
    const [primary, secondary] = screen.getAllByRole("button");
    expect(primary).toHaveTextContent("Sign In");
    expect(primary).toHaveAttribute("type", "submit");
    expect(primary).not.toHaveClass("secondary");
    expect(secondary).toHaveTextContent("Sign Up");
    expect(secondary).toHaveClass("secondary");
  });

  it("after sign-up says the account was made, with its name filled in and the password to type", async () => {
    vi.mocked(bridge.appDataDir).mockResolvedValue("/data");
    vi.mocked(bridge.signin).mockResolvedValue(null);
    const router = renderRoute("/signin", <SignIn />, { created: "ada" });

    expect(await screen.findByRole("status")).toHaveTextContent("Account created. Sign in to start.");
    expect(screen.getByRole("textbox", { name: "Username" })).toHaveValue("ada");
    expect(screen.getByLabelText("Password")).toHaveFocus();
    expect(screen.getByLabelText("Password")).toHaveAccessibleDescription("Account created. Sign in to start.");
    expect(screen.getByRole("alert")).toBeEmptyDOMElement();
    await waitFor(() => expect(bridge.appDataDir).toHaveBeenCalled());
    await userEvent.keyboard("pw{Enter}");
    await waitFor(() => expect(router.state.location.pathname).toBe("/main"));
    expect(bridge.signin).toHaveBeenCalledWith("/data", "ada", "pw");
  });

  it("shows in its alert why the saved sign-in could not be checked", async () => {
    vi.mocked(bridge.appDataDir).mockResolvedValue("/data");
    renderRoute("/signin", <SignIn />, { failure: "Cannot reach the Quorvix service. Check the network, or try again in a moment." });
    expect(await screen.findByRole("alert")).toHaveTextContent("Cannot reach the Quorvix service. Check the network, or try again in a moment.");
    expect(screen.getByRole("status")).toBeEmptyDOMElement();
    expect(screen.getByRole("textbox", { name: "Username" })).toHaveValue("");
  });

  it.each([
    ["a wrong password", "ada", "wrong", "Parse error: Failed to parse response: missing field `jwt_token`", "Wrong user name or password."],
    ["a refused token", "ada", "wrong", "Post error: Failed to request a JWT Token: the service reported the token as invalid", "Wrong user name or password."],
    ["an unreachable service", "ada", "pw", "Post error: Failed to signin: Could not connect to server", "Cannot reach the Quorvix service. Check the network, or try again in a moment."],
    ["a service gone after the login", "ada", "pw", "Post error: Failed to request a JWT Token: Connection reset by peer", "Cannot reach the Quorvix service. Check the network, or try again in a moment."],
    ["an empty password", "ada", "", "Parse error: Failed to parse response: missing field `jwt_token`", "Enter your user name and password."],
    ["an unwritable data directory", "ada", "pw", "File error: Failed to create directory: Permission denied", "Could not keep the sign-in on this computer."],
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
    // The error itself, folded away under "Details", comes last.
    expect(card.lastElementChild?.previousElementSibling).toBe(screen.getByRole("alert"));
    expect(card.lastElementChild?.tagName).toBe("DETAILS");
    expect(card.lastElementChild).toHaveTextContent(`Details${raw}`);
  });

  it.each(["Username", "Password"])("submits on Enter in %s", async (field) => {
    vi.mocked(bridge.appDataDir).mockResolvedValue("/data");
    vi.mocked(bridge.signin).mockResolvedValue(null);
    const router = renderRoute("/signin", <SignIn />);
    const user = userEvent.setup();
    await user.type(screen.getByPlaceholderText("Username"), "ada");
    await user.type(screen.getByPlaceholderText("Password"), "pw");
    await waitFor(() => expect(bridge.appDataDir).toHaveBeenCalled());
    await user.type(screen.getByPlaceholderText(field), "{Enter}");
    await waitFor(() => expect(router.state.location.pathname).toBe("/main"));
    expect(bridge.signin).toHaveBeenCalledTimes(1);
    expect(bridge.signin).toHaveBeenCalledWith("/data", "ada", "pw");
  });

  it("Sign Up opens the sign-up screen", async () => {
    vi.mocked(bridge.appDataDir).mockResolvedValue("/data");
    const router = renderRoute("/signin", <SignIn />);
    await userEvent.click(screen.getByRole("button", { name: "Sign Up" }));
    expect(router.state.location.pathname).toBe("/signup");
  });
});
