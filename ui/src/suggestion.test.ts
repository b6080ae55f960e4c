import { needsPracticeTimes, suggestNext, timeAgo, type SkillState } from "./suggestion";

const DAY = 24 * 60 * 60 * 1000;
const NOW = Date.UTC(2026, 11, 17, 12);
const TOPICS = ["Arithmetic", "Fractions", "Percentages", "Ratios"];

// A progression, or a progression and how many days ago the skill was last practised.
const skills = (entries: Record<string, number | number[]>) =>
  new Map<string, SkillState>(
    Object.entries(entries).map(([name, v]) => {
      const [progression, daysAgo] = Array.isArray(v) ? v : [v];
      return [name, daysAgo === undefined ? { progression } : { progression, lastPractised: NOW - daysAgo * DAY }];
    }),
  );

describe("suggestNext", () => {
  it.each([
    ["nothing practised: the first topic", {}, "Arithmetic", "not started yet"],
    ["the first never practised, in list order, before any weak one", { Arithmetic: 0.2, Percentages: 0.1 }, "Fractions", "not started yet"],
    ["a skill of another name does not count as practised", { Algebra: 0.99, Arithmetic: 0.99, Fractions: 0.99, Percentages: 0.99 }, "Ratios", "not started yet"],
    ["all practised: the lowest below mastery", { Arithmetic: 0.8, Fractions: 0.62, Percentages: 0.97, Ratios: 0.7 }, "Fractions", "62 % so far"],
    ["equal lowest: the first in list order", { Arithmetic: 0.9, Fractions: 0.4, Percentages: 0.4, Ratios: 0.99 }, "Fractions", "40 % so far"],
    ["just below mastery is not rounded up to it", { Arithmetic: 0.999, Fractions: 0.9499, Percentages: 0.95, Ratios: 1 }, "Fractions", "94 % so far"],
    ["nothing known yet reads as 0 %", { Arithmetic: 0, Fractions: 1, Percentages: 1, Ratios: 1 }, "Arithmetic", "0 % so far"],
    ["all mastered: the one practised longest ago", { Arithmetic: [0.96, 2], Fractions: [0.99, 21], Percentages: [0.95, 0], Ratios: [1, 9] }, "Fractions", "last practised 3 weeks ago"],
    ["all mastered, one without a known time: that one", { Arithmetic: [0.96, 2], Fractions: [0.99, 21], Percentages: [0.95], Ratios: [1, 9] }, "Percentages", "mastered, not practised lately"],
  ])("%s", (_case, known, topic, reason) => {
    expect(suggestNext(TOPICS, skills(known), NOW)).toEqual({ topic, reason });
  });

  it("suggests nothing when the skills could not be read, or without topics", () => {
    expect(suggestNext(TOPICS, null, NOW)).toBeNull();
    expect(suggestNext([], skills({ Arithmetic: 0.5 }), NOW)).toBeNull();
  });

  it("asks for practice times only when every topic is mastered", () => {
    expect(needsPracticeTimes(TOPICS, skills({ Arithmetic: 1, Fractions: 1, Percentages: 0.95, Ratios: 0.99 }))).toBe(true);
    expect(needsPracticeTimes(TOPICS, skills({ Arithmetic: 1, Fractions: 1, Percentages: 0.94, Ratios: 0.99 }))).toBe(false);
    expect(needsPracticeTimes(TOPICS, skills({ Arithmetic: 1, Fractions: 1, Percentages: 1 }))).toBe(false);
    expect(needsPracticeTimes([], skills({}))).toBe(false);
  });
});

describe("timeAgo", () => {
  it.each([
    [0.5, "today"],
    [1, "yesterday"],
    [5, "5 days ago"],
    [7, "1 week ago"],
    [21, "3 weeks ago"],
    [45, "1 month ago"],
    [100, "3 months ago"],
    [800, "2 years ago"],
    [-3, "today"],
  ])("%s days back reads %s", (days, text) => {
    expect(timeAgo(NOW - days * DAY, NOW)).toBe(text);
  });
});
