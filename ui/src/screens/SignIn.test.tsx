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

  it("keeps the typed texts and logs the error when sign-in is rejected", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.mocked(bridge.appDataDir).mockResolvedValue("/data");
    vi.mocked(bridge.signin).mockRejectedValue("Post error: Failed to signin: 401");
    const router = renderRoute("/signin", <SignIn />);
    const user = userEvent.setup();

    await user.type(screen.getByPlaceholderText("Username"), "ada");
    await user.type(screen.getByPlaceholderText("Password"), "wrong");
    await waitFor(() => expect(bridge.appDataDir).toHaveBeenCalled());
    await user.click(screen.getByRole("button", { name: "Sign In" }));

    await waitFor(() => expect(error).toHaveBeenCalledWith("Failed to sign in:", "Post error: Failed to signin: 401"));
    expect(router.state.location.pathname).toBe("/signin");
    expect(screen.getByPlaceholderText("Username")).toHaveValue("ada");
    expect(screen.getByPlaceholderText("Password")).toHaveValue("wrong");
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
