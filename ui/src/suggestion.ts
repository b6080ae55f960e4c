// Which topic the learn screen suggests practising next, and why, in words a student reads.

// From this progression on a skill counts as mastered.
export const MASTERED = 0.95;

// What is known of one practised skill: its current progression and, where a history gave one, when it was last
// practised (milliseconds since the epoch).
export type SkillState = { progression: number; lastPractised?: number };

export type Suggestion = { topic: string; reason: string };

const DAY = 24 * 60 * 60 * 1000;
// Days as "today" and "yesterday"; longer spans always with their number ("1 week ago", not "last week", which would
// read badly after "last practised").
const days = new Intl.RelativeTimeFormat("en", { numeric: "auto" });
const spans = new Intl.RelativeTimeFormat("en", { numeric: "always" });

// "today", "yesterday", "5 days ago", "3 weeks ago", "2 months ago", "1 year ago"…; a time in the future (a clock set
// wrong) reads as today.
export function timeAgo(then: number, now: number): string {
  const elapsed = Math.max(0, Math.floor((now - then) / DAY));
  if (elapsed < 7) return days.format(-elapsed, "day");
  if (elapsed < 30) return spans.format(-Math.floor(elapsed / 7), "week");
  if (elapsed < 365) return spans.format(-Math.floor(elapsed / 30), "month");
  return spans.format(-Math.floor(elapsed / 365), "year");
}

// The progression as a whole percentage, rounded down so that a skill short of mastery never reads as 95 %.
export function percent(progression: number): string {
  return `${Math.min(100, Math.max(0, Math.floor(progression * 100)))} %`;
}

// Whether the rule needs the skills' last practice times: only when every topic is practised and mastered.
export function needsPracticeTimes(topics: string[], skills: ReadonlyMap<string, SkillState>): boolean {
  return topics.length > 0 && topics.every((t) => (skills.get(t)?.progression ?? -1) >= MASTERED);
}

// The first topic never practised, in list order; else the topic with the lowest progression below mastery (the
// first of equals); else the one practised longest ago, one with no known time counting as longest ago. Null when
// there are no topics, and when the student's skills could not be read (`skills` null): then nothing is suggested.
export function suggestNext(topics: string[], skills: ReadonlyMap<string, SkillState> | null, now: number): Suggestion | null {
  if (skills === null) return null;
  const fresh = topics.find((t) => !skills.has(t));
  if (fresh !== undefined) return { topic: fresh, reason: "not started yet" };

  let lowest: string | undefined;
  for (const t of topics) {
    const p = skills.get(t)!.progression;
    if (p < MASTERED && (lowest === undefined || p < skills.get(lowest)!.progression)) lowest = t;
  }
  if (lowest !== undefined) return { topic: lowest, reason: `${percent(skills.get(lowest)!.progression)} so far` };

  let oldest: string | undefined;
  const when = (t: string) => skills.get(t)!.lastPractised ?? -Infinity;
  for (const t of topics) if (oldest === undefined || when(t) < when(oldest)) oldest = t;
  if (oldest === undefined) return null;
  const last = skills.get(oldest)!.lastPractised;
  return { topic: oldest, reason: last === undefined ? "mastered, not practised lately" : `last practised ${timeAgo(last, now)}` };
}
