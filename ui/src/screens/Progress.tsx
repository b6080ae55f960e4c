import { useCallback, useMemo, useState } from "react";
import { useNavigate } from "react-router";
import { CartesianGrid, Line, LineChart, ReferenceLine, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";

import { fetchHistoricalSkills, fetchSkillHistory, type SkillProgressionWithDate } from "../bridge";
import { useDataDir } from "../dataDir";
import Failure from "../Failure";
import { focusOnShow } from "../focus";
import { MASTERED } from "../suggestion";
import { useLoad } from "../useLoad";
import { paths } from "../paths";

export type ChartPoint = { time: number; progression: number };

// Oldest first. Array.prototype.sort is stable, so entries recorded at the same instant keep the order received;
// entries whose date cannot be read go last rather than scrambling the order of the others.
export function chartPoints(history: SkillProgressionWithDate[]): ChartPoint[] {
  return history
    .map((entry) => ({ time: Date.parse(entry.recorded_at), progression: entry.progression }))
    .sort((a, b) => {
      if (Number.isNaN(a.time) || Number.isNaN(b.time)) return Number(Number.isNaN(a.time)) - Number(Number.isNaN(b.time));
      return a.time - b.time;
    });
}

export function formatProgression(value: unknown): string {
  if (value === undefined || value === null) return "";
  return typeof value === "number" ? value.toFixed(3) : String(value);
}

export const formatTick = (time: number) => new Date(time).toLocaleDateString();
export const formatInstant = (time: number) => new Date(time).toLocaleString();

// The horizontal axis's labels: the date alone, unless another point falls on the same day; then the time as well,
// to the minute, or to the second when another point of that day falls in the same minute.
export function tickLabels(points: ChartPoint[]): (time: number) => string {
  const minute = (time: number) => new Date(time).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
  const count = new Map<string, number>();
  const add = (key: string) => count.set(key, (count.get(key) ?? 0) + 1);
  for (const { time } of points) {
    if (Number.isNaN(time)) continue;
    add(formatTick(time));
    add(`${formatTick(time)} ${minute(time)}`);
  }
  return (time) => {
    const day = formatTick(time);
    if (Number.isNaN(time) || (count.get(day) ?? 0) < 2) return day;
    const short = `${day} ${minute(time)}`;
    return (count.get(short) ?? 0) < 2 ? short : `${day} ${new Date(time).toLocaleTimeString()}`;
  };
}

// The vertical axis reads as the chance, in per cent, that the student knows the skill.
export const formatChance = (value: number) => `${Math.round(value * 100)} %`;

// What the chart shows, in words, for those who cannot see it: the skill, how many points and the latest of them.
export function chartSummary(skill: string, points: ChartPoint[]): string {
  const count = `${points.length} ${points.length === 1 ? "point" : "points"}`;
  const latest = points[points.length - 1];
  if (!latest) return `Progression of ${skill}: no points.`;
  const when = Number.isNaN(latest.time) ? "an unknown date" : formatTick(latest.time);
  return `Progression of ${skill}: ${count}, latest ${formatProgression(latest.progression)} on ${when}.`;
}

function HistoryChart({ points }: { points: ChartPoint[] }) {
  return (
    // The height is the wrapper's, which the style sheet fits to the window. Recharts' keyboard layer is off: the
    // chart would be a Tab stop of its own that leads nowhere, and the summary above already says what it shows.
    <ResponsiveContainer width="100%" height="100%">
      {/* The right margin leaves room for half of the last tick's label, which may carry a time. */}
      <LineChart data={points} accessibilityLayer={false} margin={{ top: 10, right: 64, bottom: 5, left: 10 }}>
        <CartesianGrid strokeDasharray="3 3" />
        <XAxis dataKey="time" type="category" tickFormatter={tickLabels(points)} interval="preserveEnd" />
        <YAxis
          type="number"
          domain={[(min: number) => Math.min(0, min), (max: number) => Math.max(1, max)]}
          tickCount={5}
          tickFormatter={formatChance}
          width={64}
          label={{ value: "Chance the skill is known", angle: -90, position: "insideLeft", style: { textAnchor: "middle", fill: "#555" } }}
        />
        <ReferenceLine
          y={MASTERED}
          className="mastery-line"
          stroke="#2e7d32"
          strokeDasharray="6 4"
          label={{ value: "Mastered", position: "insideTopRight", fill: "#2e7d32" }}
        />
        <Tooltip
          separator=" : "
          labelFormatter={(label) => formatInstant(Number(label))}
          formatter={(value) => formatProgression(value)}
        />
        <Line type="monotone" dataKey="progression" name="progression" stroke="#8884d8" strokeWidth={2} dot />
      </LineChart>
    </ResponsiveContainer>
  );
}

export default function Progress() {
  const navigate = useNavigate();
  const dataDir = useDataDir();
  const loadSkills = useCallback(async () => fetchHistoricalSkills(await dataDir()), [dataDir]);
  const { data: skills = [], error: skillsError, loading: loadingSkills } = useLoad(loadSkills);
  // The first skill is shown until the user picks another.
  const [picked, setPicked] = useState<string | null>(null);
  const selected = picked ?? skills[0] ?? "";

  // Every selection starts a request of its own, and the history shows as loading from the very render that selects
  // it, so the empty-history text never flashes before the request starts. Earlier requests are not cancelled:
  // whichever answer arrives last is shown.
  const loadHistory = useMemo(
    () => (selected ? async () => fetchSkillHistory(await dataDir(), selected) : null),
    [dataDir, selected],
  );
  const { data: history = [], error: historyError, loading: loadingHistory } = useLoad(loadHistory);
  const error = skillsError ?? historyError;

  let body;
  if (loadingSkills) {
    body = <p role="status">Loading skills...</p>;
  } else if (error !== null) {
    body = <Failure error={error} otherwise="Your progress could not be loaded." />;
  } else {
    let lower;
    if (loadingHistory) lower = <p role="status">Loading history...</p>;
    else if (history.length === 0) lower = <p>No historical data for this skill.</p>;
    else {
      const points = chartPoints(history);
      lower = (
        <div className="chart-wrapper" role="figure" aria-labelledby="chart-summary">
          <p id="chart-summary" className="visually-hidden">
            {chartSummary(selected, points)}
          </p>
          <HistoryChart points={points} />
        </div>
      );
    }
    body = (
      <>
        <label>
          Select Skill:
          <select className="skill-dropdown" value={selected} onChange={(e) => setPicked(e.target.value)}>
            {skills.map((skill) => (
              <option key={skill} value={skill}>
                {skill}
              </option>
            ))}
          </select>
        </label>
        {lower}
        <button type="button" className="navoptions" onClick={() => navigate(paths.start)}>
          Home
        </button>
      </>
    );
  }

  return (
    <main className="progress-container">
      <h1 tabIndex={-1} ref={focusOnShow}>
        Progress History
      </h1>
      {body}
    </main>
  );
}
