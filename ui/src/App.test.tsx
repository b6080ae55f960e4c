import { render, screen, waitFor } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";

import App from "./App";
import * as bridge from "./bridge";

vi.mock("./bridge");

function renderApp(path: string) {
  const router = createMemoryRouter([{ path: "*", element: <App /> }], { initialEntries: [path] });
  render(<RouterProvider router={router} />);
  return router;
}

describe("App routes", () => {
  beforeEach(() => {
    // Nothing ever answers, so each screen stays in its first view.
    vi.mocked(bridge.appDataDir).mockReturnValue(new Promise(() => {}));
  });

  it.each([
    ["/", "Loading…"],
    ["/main", "Loading account…"],
    ["/signin", "Sign In"],
    ["/signup", "Sign Up"],
    ["/progress", "Loading skills..."],
    ["/learn", "Loading topics…"],
    ["/settings", "Loading settings…"],
  ])("%s shows its screen as one main landmark", async (path, text) => {
    renderApp(path);
    // Screens that load as chunks of their own appear once their module has arrived.
    expect((await screen.findAllByText(text, {}, { timeout: 10000 }))[0]).toBeInTheDocument();
    expect(screen.getAllByRole("main")).toHaveLength(1);
  });

  it("sends /assessment without a topic on to /learn", async () => {
    const router = renderApp("/assessment");
    await waitFor(() => expect(router.state.location.pathname).toBe("/learn"), { timeout: 10000 });
    expect(await screen.findByText("Loading topics…")).toBeInTheDocument();
  });

  it("renders an empty page for a path outside the table", () => {
    renderApp("/unknown");
    expect(document.body.firstElementChild).toBeEmptyDOMElement();
  });
});
