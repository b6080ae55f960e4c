import { fireEvent, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { cloneElement, type ReactElement } from "react";

import * as bridge from "../bridge";
import { SERVICE_TROUBLE } from "../failures";
import type { SkillProgressionWithDate } from "../bridge";
import { deferred, renderRoute } from "../test-utils";
import Progress, { chartPoints, formatProgression } from "./Progress";

vi.mock("../bridge");

// jsdom lays nothing out, so the responsive container would measure 0 × 0 and draw no chart; give it a fixed size.
vi.mock("recharts", async (importOriginal) => {
  const recharts = await importOriginal<typeof import("recharts")>();
  return {
    ...recharts,
    ResponsiveContainer: ({ children }: { children: ReactElement }) =>
      cloneElement(children as ReactElement<{ width: number; height: number }>, { width: 800, height: 400 }),
  };
});

const entry = (recorded_at: string, progression: number): SkillProgressionWithDate => ({
  skill_name: "Algebra",
  progression,
  recorded_at,
});

describe("chartPoints", () => {
  it("orders entries oldest first and keeps the received order of equal instants", () => {
    const history = [
      entry("2024-03-03T10:00:00Z", 0.9),
      entry("2024-03-01T10:00:00Z", 0.1),
      entry("2024-03-02T10:00:00Z", 0.4),
      entry("2024-03-02T10:00:00Z", 0.5),
    ];
    expect(chartPoints(history)).toEqual([
      { time: Date.parse("2024-03-01T10:00:00Z"), progression: 0.1 },
      { time: Date.parse("2024-03-02T10:00:00Z"), progression: 0.4 },
      { time: Date.parse("2024-03-02T10:00:00Z"), progression: 0.5 },
      { time: Date.parse("2024-03-03T10:00:00Z"), progression: 0.9 },
    ]);
    expect(history[0].progression).toBe(0.9);
  });
});

describe("formatProgression", () => {
  it.each([
    [0.52349, "0.523"],
    [0.5, "0.500"],
    [1, "1.000"],
    ["n/a", "n/a"],
    [undefined, ""],
  ])("shows %j as %j", (value, text) => {
    expect(formatProgression(value)).toBe(text);
  });
});

describe("Progress", () => {
  beforeEach(() => {
    vi.mocked(bridge.appDataDir).mockResolvedValue("/data");
  });

  it("charts the first skill's history oldest first on a 0 to 1 scale", async () => {
    vi.mocked(bridge.fetchHistoricalSkills).mockResolvedValue(["Algebra", "Geometry"]);
    vi.mocked(bridge.fetchSkillHistory).mockResolvedValue([
      entry("2024-03-03T12:00:00Z", 0.8),
      entry("2024-03-01T12:00:00Z", 0.2),
      entry("2024-03-02T12:00:00Z", 0.5),
    ]);
    renderRoute("/progress", <Progress />);

    expect(screen.getByText("Loading skills...")).toBeInTheDocument();
    const select = await screen.findByRole("combobox", { name: "Select Skill:" });
    expect(select).toHaveClass("skill-dropdown");
    expect(select).toHaveValue("Algebra");
    await waitFor(() => expect(document.querySelector(".chart-wrapper .recharts-line")).not.toBeNull());
    expect(bridge.fetchSkillHistory).toHaveBeenCalledWith("/data", "Algebra");

    // Tick labels are drawn in a separate layer, so they are told apart by the side of the chart they sit on.
    const ticks = (orientation: string) =>
      [...document.querySelectorAll(`text.recharts-cartesian-axis-tick-value[orientation="${orientation}"]`)].map(
        (t) => t.textContent,
      );
    expect(ticks("bottom")).toEqual(
      ["2024-03-01T12:00:00Z", "2024-03-02T12:00:00Z", "2024-03-03T12:00:00Z"].map((d) =>
        new Date(d).toLocaleDateString(),
      ),
    );
    expect(ticks("left")).toEqual(["0", "0.25", "0.5", "0.75", "1"]);
    // A category axis spaces the points evenly; the heights follow 0.2, 0.5, 0.8 in that order.
    const dots = [...document.querySelectorAll(".recharts-line-dot")];
    const xs = dots.map((d) => Number(d.getAttribute("cx")));
    const ys = dots.map((d) => Number(d.getAttribute("cy")));
    expect(xs[1] - xs[0]).toBeCloseTo(xs[2] - xs[1]);
    expect(ys[0]).toBeGreaterThan(ys[1]);
    expect(ys[1]).toBeGreaterThan(ys[2]);
    expect(document.querySelector(".recharts-line-curve")).toHaveAttribute("stroke", "#8884d8");
    expect(screen.getByRole("button", { name: "Home" })).toHaveClass("navoptions");
  });

  it("gives the chart a text alternative and announces loading and errors", async () => {
    vi.mocked(bridge.fetchHistoricalSkills).mockResolvedValue(["Algebra"]);
    vi.mocked(bridge.fetchSkillHistory).mockResolvedValue([
      entry("2024-03-05T12:00:00Z", 0.75),
      entry("2024-03-01T12:00:00Z", 0.2),
    ]);
    renderRoute("/progress", <Progress />);
    expect(screen.getByRole("status")).toHaveTextContent("Loading skills...");
    expect(screen.getByRole("heading", { level: 1, name: "Progress History" })).toHaveFocus();

    const figure = await screen.findByRole("figure");
    const latest = new Date("2024-03-05T12:00:00Z").toLocaleDateString();
    expect(figure).toHaveAccessibleName(`Progression of Algebra: 2 points, latest 0.750 on ${latest}.`);
    expect(figure).toHaveClass("chart-wrapper");
  });

  it("labels a hovered point with its local date and time and the value to three decimals", async () => {
    vi.mocked(bridge.fetchHistoricalSkills).mockResolvedValue(["Algebra"]);
    vi.mocked(bridge.fetchSkillHistory).mockResolvedValue([entry("2024-03-01T12:00:00Z", 0.52349)]);
    renderRoute("/progress", <Progress />);
    await waitFor(() => expect(document.querySelector(".recharts-line-dot")).not.toBeNull());

    const dot = document.querySelector(".recharts-line-dot")!;
    fireEvent.mouseMove(document.querySelector(".recharts-wrapper")!, {
      clientX: Number(dot.getAttribute("cx")),
      clientY: Number(dot.getAttribute("cy")),
    });

    await waitFor(() =>
      expect(document.querySelector(".recharts-tooltip-item")?.textContent).toBe("progression : 0.523"),
    );
    expect(document.querySelector(".recharts-tooltip-label")?.textContent).toBe(
      new Date("2024-03-01T12:00:00Z").toLocaleString(),
    );
  });

  it("shows Loading history... while another skill's history is fetched", async () => {
    vi.mocked(bridge.fetchHistoricalSkills).mockResolvedValue(["Algebra", "Geometry"]);
    const geometry = deferred<SkillProgressionWithDate[]>();
    vi.mocked(bridge.fetchSkillHistory).mockImplementation((_dir, skill) =>
      skill === "Algebra" ? Promise.resolve([]) : geometry.promise,
    );
    renderRoute("/progress", <Progress />);

    expect(await screen.findByText("No historical data for this skill.")).toBeInTheDocument();
    await userEvent.selectOptions(screen.getByRole("combobox"), "Geometry");
    expect(screen.getByText("Loading history...")).toBeInTheDocument();
    expect(bridge.fetchSkillHistory).toHaveBeenLastCalledWith("/data", "Geometry");

    geometry.resolve([entry("2024-03-01T12:00:00Z", 0.3)]);
    await waitFor(() => expect(document.querySelector(".chart-wrapper")).not.toBeNull());
    expect(screen.queryByText("Loading history...")).not.toBeInTheDocument();
  });

  it("with no skills asks for no history and offers Home", async () => {
    vi.mocked(bridge.fetchHistoricalSkills).mockResolvedValue([]);
    const router = renderRoute("/progress", <Progress />);

    expect(await screen.findByText("No historical data for this skill.")).toBeInTheDocument();
    expect(screen.queryAllByRole("option")).toHaveLength(0);
    expect(bridge.fetchSkillHistory).not.toHaveBeenCalled();
    await userEvent.click(screen.getByRole("button", { name: "Home" }));
    expect(router.state.location.pathname).toBe("/");
  });

  it.each([
    ["the skill list", () => vi.mocked(bridge.fetchHistoricalSkills).mockRejectedValue("API error 500: down")],
    ["a history request", () => vi.mocked(bridge.fetchSkillHistory).mockRejectedValue("API error 500: down")],
  ])("a failure of %s leaves only the heading and the error", async (_step, fail) => {
    vi.mocked(bridge.fetchHistoricalSkills).mockResolvedValue(["Algebra"]);
    fail();
    renderRoute("/progress", <Progress />);

    expect(await screen.findByRole("alert")).toHaveTextContent(SERVICE_TROUBLE);
    expect(screen.getByText("Details").closest("details")).toHaveTextContent("API error 500: down");
    expect(screen.getByRole("heading", { level: 1, name: "Progress History" })).toBeInTheDocument();
    expect(screen.queryByRole("combobox")).not.toBeInTheDocument();
    expect(screen.queryByRole("button")).not.toBeInTheDocument();
  });
});
