import { screen, waitFor } from "@testing-library/react";

import * as bridge from "../bridge";
import { deferred, renderRoute } from "../test-utils";
import Start from "./Start";

vi.mock("../bridge");

describe("Start", () => {
  it.each([
    [true, "/main"],
    [false, "/signin"],
  ])("with sign-in status %s goes to %s", async (status, target) => {
    vi.mocked(bridge.appDataDir).mockResolvedValue("/data");
    vi.mocked(bridge.checkSignInStatus).mockResolvedValue(status);
    const router = renderRoute("/", <Start />);

    await waitFor(() => expect(router.state.location.pathname).toBe(target));
    expect(router.state.historyAction).toBe("PUSH");
    expect(bridge.checkSignInStatus).toHaveBeenCalledWith("/data");
  });

  it.each([
    ["no answer from the service", "Post error: Failed to request a JWT Token: Could not connect to server", "Cannot reach the Quorvix service. Check the network, or try again in a moment."],
    ["a local server that could not start", "The local services could not start: quorvix-server was not found at /opt", "Cannot reach the Quorvix service. Check the network, or try again in a moment."],
    ["a renewed sign-in that cannot be kept", "File error: Failed to create file for jwt token: Permission denied", "Could not keep the sign-in on this computer: Failed to create file for jwt token: Permission denied"],
  ])("a saved sign-in that cannot be checked (%s) leads to sign-in with the reason", async (_case, raw, shown) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.mocked(bridge.appDataDir).mockResolvedValue("/data");
    vi.mocked(bridge.checkSignInStatus).mockRejectedValue(raw);
    const router = renderRoute("/", <Start />);

    await waitFor(() => expect(router.state.location.pathname).toBe("/signin"));
    expect(router.state.location.state).toEqual({ failure: shown });
    expect(error).toHaveBeenCalledWith("Failed to check the sign-in:", raw);
  });

  it("shows Loading… until the data directory is known, then nothing while the status check runs", async () => {
    const dir = deferred<string>();
    const status = deferred<boolean>();
    vi.mocked(bridge.appDataDir).mockReturnValue(dir.promise);
    vi.mocked(bridge.checkSignInStatus).mockReturnValue(status.promise);
    const router = renderRoute("/", <Start />);

    expect(screen.getByRole("status")).toHaveTextContent("Loading…");
    expect(screen.getByRole("heading", { level: 1, name: "Quorvix" })).toHaveFocus();
    expect(bridge.checkSignInStatus).not.toHaveBeenCalled();

    dir.resolve("/data");
    await waitFor(() => expect(screen.queryByText("Loading…")).not.toBeInTheDocument());
    // Nothing is shown: what remains is the main landmark with its heading for assistive technology.
    expect(screen.getByRole("main").textContent).toBe("Quorvix");
    expect(screen.getByRole("heading", { level: 1 })).toHaveClass("visually-hidden");
    expect(router.state.location.pathname).toBe("/");
  });
});
