import { judge, NOT_LOWEST_TERMS, notAsAsked, roundIt, writtenAsAsked, type AnswerKey } from "./judge";

const right = { correct: true, note: null };
const wrong = { correct: false, note: null };
const asked = (value: string) => ({ correct: true, note: writtenAsAsked(value) });

const keys = {
  integer: { kind: "integer", value: "12707" },
  counted: { kind: "integer", value: "255", units: ["pupil", "pupils"] },
  equation: { kind: "integer", value: "-4", variable: "x" },
  fraction: { kind: "fraction", value: "9/16", lowest_terms: true },
  improper: { kind: "fraction", value: "6/5", lowest_terms: true },
  negativeFraction: { kind: "fraction", value: "-5/27", lowest_terms: true },
  anyTerms: { kind: "fraction", value: "1/2" },
  money: { kind: "money", value: "13.00" },
  cents: { kind: "money", value: "316.50" },
  decimal: { kind: "decimal", value: "63.2", places: 1, units: ["kg"] },
  hundredths: { kind: "decimal", value: "2.35", places: 2 },
  percent: { kind: "percent", value: "30" },
  ratio: { kind: "ratio", value: "4:7", lowest_terms: true },
  threeParts: { kind: "ratio", value: "1:2:3" },
  strict: { kind: "fraction", value: "9/16", lowest_terms: true, form_required: true },
} satisfies Record<string, AnswerKey>;

type Case = [string, keyof typeof keys, { correct: boolean; note: string | null }];

describe("judge with an answer key", () => {
  it.each<Case>([
    // integer
    ["12707", "integer", right],
    ["12,707", "integer", right],
    [" 12 707 ", "integer", right],
    ["+12707", "integer", right],
    ["12707.0", "integer", asked("12707")],
    ["12707.00", "integer", asked("12707")],
    ["12708", "integer", wrong],
    ["12707.5", "integer", wrong],
    ["1,2707", "integer", wrong],
    ["127,07", "integer", wrong],
    ["25414/2", "integer", wrong],
    ["12707 apples", "integer", wrong],
    ["12707x", "integer", wrong],
    ["", "integer", wrong],
    ["255 pupils", "counted", right],
    ["255 Pupils", "counted", right],
    ["255pupils", "counted", right],
    ["255 pupil", "counted", right],
    ["255 books", "counted", wrong],
    ["pupils", "counted", wrong],
    ["256 pupils", "counted", wrong],
    ["x = -4", "equation", right],
    ["X=−4", "equation", right],
    ["\u22124", "equation", right],
    ["- 4", "equation", right],
    ["x = 4", "equation", wrong],
    ["y = -4", "equation", wrong],
    ["-4.0", "equation", asked("-4")],
    ["--4", "equation", wrong],
    ["+-4", "equation", wrong],
    // fraction
    ["9/16", "fraction", right],
    ["9 / 16", "fraction", right],
    ["0.5625", "fraction", asked("9/16")],
    [".5625", "fraction", asked("9/16")],
    ["18/32", "fraction", { correct: false, note: NOT_LOWEST_TERMS }],
    ["9/17", "fraction", wrong],
    ["0.56", "fraction", wrong],
    ["9/0", "fraction", wrong],
    ["916", "fraction", wrong],
    ["9:16", "fraction", wrong],
    ["1 1/5", "improper", asked("6/5")],
    ["1 2/10", "improper", { correct: false, note: NOT_LOWEST_TERMS }],
    ["12/10", "improper", { correct: false, note: NOT_LOWEST_TERMS }],
    ["1.2", "improper", asked("6/5")],
    ["11/5", "improper", wrong],
    ["1 6/5", "improper", wrong],
    ["−5/27", "negativeFraction", right],
    ["- 5 / 27", "negativeFraction", right],
    ["5/27", "negativeFraction", wrong],
    ["-10/54", "negativeFraction", { correct: false, note: NOT_LOWEST_TERMS }],
    ["2/4", "anyTerms", asked("1/2")],
    ["0.5", "anyTerms", asked("1/2")],
    ["9/16", "strict", right],
    [" 9 / 16 ", "strict", right],
    ["0.5625", "strict", { correct: false, note: notAsAsked("9/16") }],
    ["18/32", "strict", { correct: false, note: NOT_LOWEST_TERMS }],
    // money
    ["13.00", "money", right],
    ["$13.00", "money", right],
    ["$ 13.00", "money", right],
    ["13", "money", asked("13.00")],
    ["$13", "money", asked("13.00")],
    ["13.0", "money", asked("13.00")],
    ["13.01", "money", wrong],
    ["13$", "money", wrong],
    ["$$13", "money", wrong],
    ["316.5", "cents", asked("316.50")],
    ["$316.50", "cents", right],
    ["$3,165.0", "cents", wrong],
    // decimal
    ["63.2", "decimal", right],
    ["63.2 kg", "decimal", right],
    ["63.2KG", "decimal", right],
    ["63.20", "decimal", asked("63.2")],
    ["63.24", "decimal", { correct: false, note: roundIt(1) }],
    ["63.15", "decimal", { correct: false, note: roundIt(1) }],
    ["63.25", "decimal", wrong],
    ["63", "decimal", wrong],
    ["63.3", "decimal", wrong],
    ["632/10", "decimal", wrong],
    ["2.349", "hundredths", { correct: false, note: roundIt(2) }],
    ["2.3", "hundredths", wrong],
    // percent
    ["30", "percent", right],
    ["30%", "percent", right],
    ["30 %", "percent", right],
    ["30.0", "percent", asked("30")],
    ["0.3", "percent", wrong],
    ["30%%", "percent", wrong],
    ["%30", "percent", wrong],
    // ratio
    ["4:7", "ratio", right],
    ["4 : 7", "ratio", right],
    ["8:14", "ratio", { correct: false, note: NOT_LOWEST_TERMS }],
    ["7:4", "ratio", wrong],
    ["4/7", "ratio", wrong],
    ["4:7:1", "ratio", wrong],
    ["0:0", "ratio", wrong],
    ["-4:7", "ratio", wrong],
    ["2:4:6", "threeParts", asked("1:2:3")],
    ["1:2:4", "threeParts", wrong],
  ])("%j against %s", (typed, key, verdict) => {
    const k: AnswerKey = keys[key];
    expect(judge(typed, k.value, k)).toEqual(verdict);
  });
});

describe("judge without a usable key compares the texts as typed", () => {
  it.each<[string, string, AnswerKey | undefined, boolean]>([
    [" Twelve ", "twelve ", undefined, true],
    ["12", "12.0", undefined, false],
    ["12.0", "12", undefined, false],
    ["x^2", "X^2", undefined, true],
    ["<b>2</b>", "<b>2</b>", undefined, true],
    ["2", "<b>2</b>", undefined, false],
    ["12.0", "12", { kind: "complex", value: "12" }, false],
    ["12.0", "12", { kind: "integer", value: "13" }, false],
    ["13", "13", { kind: "integer", value: "13" }, true],
    ["12.0", "12", { kind: "integer", value: "twelve" }, false],
    ["12.0", "12", { kind: "integer", value: "12.5" }, false],
    ["12.0", "12", { kind: "integer", value: "12", places: -1 }, false],
    ["12 kg", "12", { kind: "integer", value: "12", units: [""] }, false],
  ])("%j against %j with %j: %s", (typed, answer, key, correct) => {
    expect(judge(typed, answer, key)).toEqual({ correct, note: null });
  });
});
