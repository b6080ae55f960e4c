import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";

import Failure from "./Failure";
import { isUnreachable, plainFailure, SERVICE_TROUBLE, UNREACHABLE } from "./failures";

describe("plainFailure", () => {
  it.each([
    ["a refused connection", "Failed to fetch modules: Failed to connect to 127.0.0.1 port 38393 after 0 ms: Couldn't connect to server", UNREACHABLE],
    ["an unknown host", "Could not resolve host: kt.example", UNREACHABLE],
    ["a stall", "Failed to update knowledge: the service sent nothing for 60 seconds, so the request was abandoned", UNREACHABLE],
    ["a certificate", "SSL certificate problem: unable to get local issuer certificate", UNREACHABLE],
    ["the app's own server not running", "The local services could not start: quorvix-server exited with status 1", UNREACHABLE],
    ["a 503", "Failed to log progress: API error 503 Service Unavailable: ", SERVICE_TROUBLE],
    ["a 500 of the topic list", "API returned 500 Internal Server Error: {}", SERVICE_TROUBLE],
    ["a 400", "Failed to update knowledge: API error 400 Bad Request: {\"detail\":\"x\"}", "Not saved."],
    ["a file", "Failed to read conf.json: Permission denied", "Not saved."],
  ])("%s", (_case, error, sentence) => {
    expect(plainFailure(error, "Not saved.")).toBe(sentence);
    expect(isUnreachable(error)).toBe(sentence === UNREACHABLE);
  });
});

describe("Failure", () => {
  it("shows the sentence as an alert and the error only inside a closed Details disclosure", async () => {
    const error = "Failed to connect to 127.0.0.1 port 38393 after 0 ms: Couldn't connect to server";
    render(<Failure error={error} otherwise="The topics could not be loaded." />);

    const alert = screen.getByRole("alert");
    expect(alert).toHaveTextContent(UNREACHABLE);
    expect(alert.textContent).not.toMatch(/\d{4,}|127\.0\.0\.1|\//);
    const details = screen.getByText("Details").closest("details")!;
    expect(details.querySelector("summary")?.textContent).toBe("Details");
    expect(details).not.toHaveAttribute("open");
    expect(details).toHaveTextContent(error);
    expect(alert).not.toContainElement(details);

    await userEvent.click(screen.getByText("Details"));
    expect(details).toHaveAttribute("open");
  });

  it("uses the screen's own sentence for other failures, and a given one over both", () => {
    render(
      <>
        <Failure error="Failed to read conf.json: Permission denied" otherwise="Settings could not be read." />
        <Failure error="Connection refused" sentence="Kept." />
      </>,
    );
    expect(screen.getAllByRole("alert").map((a) => a.textContent)).toEqual(["Settings could not be read.", "Kept."]);
  });
});
