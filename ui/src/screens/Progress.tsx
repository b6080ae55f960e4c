import { useMemo, useState } from "react";
import { useNavigate } from "react-router";
import { CartesianGrid, Line, LineChart, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";

import { appDataDir, fetchHistoricalSkills, fetchSkillHistory, type SkillProgressionWithDate } from "../bridge";
import Failure from "../Failure";
import { focusOnShow } from "../focus";
import { useLoad } from "../useLoad";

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
    <ResponsiveContainer width="100%" height={400}>
      <LineChart data={points}>
        <CartesianGrid strokeDasharray="3 3" />
        <XAxis dataKey="time" type="category" tickFormatter={formatTick} interval="preserveEnd" />
        <YAxis
          type="number"
          domain={[(min: number) => Math.min(0, min), (max: number) => Math.max(1, max)]}
          tickCount={5}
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

const loadSkills = async () => fetchHistoricalSkills(await appDataDir());

export default function Progress() {
  const navigate = useNavigate();
  const { data: skills = [], error: skillsError, loading: loadingSkills } = useLoad(loadSkills);
  // The first skill is shown until the user picks another.
  const [picked, setPicked] = useState<string | null>(null);
  const selected = picked ?? skills[0] ?? "";

  // Every selection starts a request of its own, and the history shows as loading from the very render that selects
  // it, so the empty-history text never flashes before the request starts. Earlier requests are not cancelled:
  // whichever answer arrives last is shown.
  const loadHistory = useMemo(
    () => (selected ? async () => fetchSkillHistory(await appDataDir(), selected) : null),
    [selected],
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
        <button type="button" className="navoptions" onClick={() => navigate("/")}>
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
