import { fireEvent, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { cloneElement, type ReactElement } from "react";

import * as bridge from "../bridge";
import { SERVICE_TROUBLE } from "../failures";
import type { SkillProgressionWithDate } from "../bridge";
import { deferred, renderRoute } from "../test-utils";
import Progress, { chartPoints, formatProgression, tickLabels } from "./Progress";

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

describe("tickLabels", () => {
  const at = (iso: string) => ({ time: Date.parse(iso), progression: 0.5 });
  const date = (iso: string) => new Date(iso).toLocaleDateString();
  const minute = (iso: string) => new Date(iso).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });

  it("shows dates alone, and the time too for points that share their day, to the second within one minute", () => {
    const points = [
      at("2024-03-01T12:00:00Z"),
      at("2024-03-04T09:15:00Z"),
      at("2024-03-04T13:40:00Z"),
      at("2024-03-06T10:20:05Z"),
      at("2024-03-06T10:20:40Z"),
    ];
    const label = tickLabels(points);
    expect(points.map((p) => label(p.time))).toEqual([
      date("2024-03-01T12:00:00Z"),
      `${date("2024-03-04T09:15:00Z")} ${minute("2024-03-04T09:15:00Z")}`,
      `${date("2024-03-04T13:40:00Z")} ${minute("2024-03-04T13:40:00Z")}`,
      `${date("2024-03-06T10:20:05Z")} ${new Date("2024-03-06T10:20:05Z").toLocaleTimeString()}`,
      `${date("2024-03-06T10:20:40Z")} ${new Date("2024-03-06T10:20:40Z").toLocaleTimeString()}`,
    ]);
  });
});

describe("Progress", () => {
  beforeEach(() => {
    vi.mocked(bridge.appDataDir).mockResolvedValue("/data");
  });

  it("charts the first skill's history oldest first on a 0 to 100 % scale, with mastery marked", async () => {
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
    expect(ticks("left")).toEqual(["0 %", "25 %", "50 %", "75 %", "100 %"]);
    // The axis says what it measures, and a labelled line marks mastery at 95 %.
    // Recharts draws labels in a layer of their own, apart from the axis and the line they name.
    const labels = [...document.querySelectorAll(".chart-wrapper .recharts-label")].map((t) => t.textContent);
    expect(labels).toEqual(expect.arrayContaining(["Chance the skill is known", "Mastered"]));
    const line = document.querySelector(".mastery-line line")!;
    expect(line).toHaveAttribute("y1", line.getAttribute("y2"));
    const plotTop = Number(line.getAttribute("y1"));
    // 95 % of the way up from 0 to 1: a twentieth of the 0-to-1 span below the 100 % tick.
    const tickY = (text: string) =>
      Number(
        [...document.querySelectorAll('text.recharts-cartesian-axis-tick-value[orientation="left"]')]
          .find((t) => t.textContent === text)!
          .getAttribute("y"),
      );
    expect(plotTop).toBeCloseTo(tickY("100 %") + (tickY("0 %") - tickY("100 %")) * 0.05, 0);
    // Nothing in the chart is a Tab stop of its own.
    expect(document.querySelector(".chart-wrapper [tabindex]:not([tabindex='-1'])")).toBeNull();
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
