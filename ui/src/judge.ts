// Judges a typed answer. Without an answer key the typed text must equal the expected answer, both trimmed and
// lower-cased, and nothing is interpreted. With a key the answer's value is read exactly (BigInt rationals, never
// floating point) and compared with the key's value; the key says which forms of that value count.

export type AnswerKey = {
  kind: string;
  value: string;
  lowest_terms?: boolean;
  places?: number;
  units?: string[];
  variable?: string;
  form_required?: boolean;
};

// `note` explains a verdict that plain comparison would have given otherwise: a right answer written in another
// form than asked, or the right value in a form the question does not accept.
export type Verdict = { correct: boolean; note: string | null };

export const NOT_LOWEST_TERMS = "Right value, but not in lowest terms";
export const writtenAsAsked = (value: string) => `Right. Written as asked: ${value}`;
export const roundIt = (places: number) =>
  `Right value, but round it to ${places} decimal ${places === 1 ? "place" : "places"}`;
export const notAsAsked = (value: string) => `Right value, but write it as asked: ${value}`;

export function matchesExactly(typed: string, expected: string): boolean {
  return typed.trim().toLowerCase() === expected.trim().toLowerCase();
}

const KINDS = ["integer", "decimal", "fraction", "money", "percent", "ratio"] as const;
type Kind = (typeof KINDS)[number];

// A key the judge can use: a known kind, a readable value that is the record's answer, members of their types.
type Key = {
  kind: Kind;
  value: Reading;
  asked: string;
  lowestTerms: boolean;
  places: number | null;
  units: string[];
  variable: string | null;
  formRequired: boolean;
};

// An exact rational, kept in lowest terms with a positive denominator.
type Rational = { n: bigint; d: bigint };

function gcd(a: bigint, b: bigint): bigint {
  a = a < 0n ? -a : a;
  b = b < 0n ? -b : b;
  while (b !== 0n) [a, b] = [b, a % b];
  return a;
}

function rational(n: bigint, d: bigint): Rational {
  if (d < 0n) [n, d] = [-n, -d];
  const g = gcd(n, d) || 1n;
  return { n: n / g, d: d / g };
}

const same = (a: Rational, b: Rational) => a.n === b.n && a.d === b.d;

// How a number was written, once the decorations every form may carry are gone.
type Reading =
  | { form: "integer" | "decimal"; value: Rational; text: string; places: number }
  | { form: "fraction"; value: Rational; text: string; lowest: boolean }
  | { form: "ratio"; parts: bigint[]; text: string };

// Digits, or digits grouped in threes by commas.
const WHOLE = String.raw`(?:\d{1,3}(?:,\d{3})+|\d+)`;
const NUMBER = new RegExp(String.raw`^([+-]?)(${WHOLE})?(?:\.(\d+))?$`);
const FRACTION = new RegExp(String.raw`^([+-]?)(${WHOLE})/(${WHOLE})$`);
const MIXED = new RegExp(String.raw`^([+-]?)\s*(${WHOLE})\s+(${WHOLE})\s*/\s*(${WHOLE})$`);
const RATIO = new RegExp(String.raw`^${WHOLE}(?::${WHOLE})+$`);

const digits = (text: string) => BigInt(text.replaceAll(",", ""));

function readNumber(text: string): Reading | null {
  const m = NUMBER.exec(text);
  if (!m || (m[2] === undefined && m[3] === undefined)) return null;
  const sign = m[1] === "-" ? -1n : 1n;
  const fraction = m[3] ?? "";
  const scale = 10n ** BigInt(fraction.length);
  const value = rational(sign * (digits(m[2] ?? "0") * scale + BigInt(fraction || "0")), scale);
  // The places the value needs, not the ones typed: 63.20 has one.
  const places = fraction.replace(/0+$/, "").length;
  const canonical = `${m[1] === "-" ? "-" : ""}${(m[2] ?? "0").replaceAll(",", "")}${m[3] === undefined ? "" : `.${fraction}`}`;
  return { form: m[3] === undefined ? "integer" : "decimal", value, text: canonical, places };
}

function readFraction(text: string): Reading | null {
  const m = FRACTION.exec(text);
  if (!m) return null;
  const n = digits(m[2]);
  const d = digits(m[3]);
  if (d === 0n) return null;
  const sign = m[1] === "-" ? -1n : 1n;
  return { form: "fraction", value: rational(sign * n, d), text: `${m[1] === "-" ? "-" : ""}${n}/${d}`, lowest: gcd(n, d) === 1n };
}

// "1 1/5": a whole number, blanks, and a proper fraction. Read before blanks are dropped, which would make it 11/5.
function readMixed(text: string): Reading | null {
  const m = MIXED.exec(text);
  if (!m) return null;
  const whole = digits(m[2]);
  const n = digits(m[3]);
  const d = digits(m[4]);
  if (d === 0n || n >= d || n === 0n) return null;
  const sign = m[1] === "-" ? -1n : 1n;
  return {
    form: "fraction",
    value: rational(sign * (whole * d + n), d),
    text: `${m[1] === "-" ? "-" : ""}${whole} ${n}/${d}`,
    lowest: gcd(n, d) === 1n,
  };
}

function readRatio(text: string): Reading | null {
  if (!RATIO.test(text)) return null;
  const parts = text.split(":").map(digits);
  return { form: "ratio", parts, text: parts.join(":") };
}

const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

type Decorations = Pick<Key, "kind" | "units" | "variable">;

// The typed text without what every form may carry: surrounding blanks, letter case, the minus sign U+2212, "x ="
// before an equation's answer, a unit the key names after the number, "%" after a percentage and "$" before money.
// A mixed number is read here, before the blanks go; otherwise all blanks go and a reading is returned.
function read(typed: string, key: Decorations): Reading | null {
  let text = typed.trim().toLowerCase().replaceAll("\u2212", "-");
  if (key.variable !== null) {
    text = text.replace(new RegExp(`^${escape(key.variable.toLowerCase())}\\s*=\\s*`), "");
  }
  // Longest first, so "square centimetres" is not taken for "centimetres" with "square" left over.
  for (const unit of [...key.units].sort((a, b) => b.length - a.length)) {
    const found = new RegExp(`(?<=[\\d\\s%])\\s*${escape(unit.toLowerCase())}$`).exec(text);
    if (found) {
      text = text.slice(0, found.index);
      break;
    }
  }
  if (key.kind === "percent") text = text.replace(/\s*%$/, "");
  if (key.kind === "money") text = text.replace(/^([+-]?)\s*\$/, "$1");
  if (key.kind === "fraction") {
    const mixed = readMixed(text.trim());
    if (mixed) return mixed;
  }
  text = text.replace(/\s+/g, "");
  // One sign at most: "+" is dropped, so what follows it may not be a sign again.
  if (text.startsWith("+")) {
    text = text.slice(1);
    if (/^[+-]/.test(text)) return null;
  }
  if (key.kind === "ratio") return readRatio(text);
  if (key.kind === "fraction") return readFraction(text) ?? readNumber(text);
  return readNumber(text);
}

function usableKey(key: AnswerKey | undefined, answer: string): Key | null {
  if (!key || typeof key !== "object") return null;
  if (!(KINDS as readonly string[]).includes(key.kind) || typeof key.value !== "string") return null;
  // The key speaks of the answer shown; one that does not cannot be trusted to judge it.
  if (key.value.trim() !== answer.trim()) return null;
  const places = key.places;
  if (places !== undefined && !(Number.isSafeInteger(places) && places >= 0)) return null;
  const units = key.units ?? [];
  if (!Array.isArray(units) || !units.every((u) => typeof u === "string" && u.trim() !== "")) return null;
  if (key.variable !== undefined && (typeof key.variable !== "string" || key.variable.trim() === "")) return null;
  const kind = key.kind as Kind;
  const value = read(key.value, { kind, units: [], variable: null });
  if (!value || !formFits(kind, value)) return null;
  if (kind === "integer" && value.form !== "integer") return null;
  return {
    kind,
    value,
    asked: key.value.trim(),
    lowestTerms: key.lowest_terms === true,
    places: places ?? null,
    units: units.map((u) => u.trim()),
    variable: key.variable?.trim() ?? null,
    formRequired: key.form_required === true,
  };
}

function equalRatios(a: bigint[], b: bigint[]): boolean {
  if (a.length !== b.length) return false;
  // a0:a1:… equals b0:b1:… when every cross product agrees with the first parts'.
  return a.every((part, i) => part * b[0] === b[i] * a[0]) && (a[0] !== 0n || b[0] === 0n);
}

// `value` rounded half away from zero to `places` decimals, or null when it has no more than that many already.
function rounded(value: Reading & { form: "integer" | "decimal" }, places: number): Rational | null {
  if (value.places <= places) return null;
  const scale = 10n ** BigInt(places);
  const scaled = value.value.n * scale;
  const whole = scaled / value.value.d;
  const twice = (scaled % value.value.d) * 2n;
  const up = twice >= value.value.d || -twice >= value.value.d;
  return rational(up ? whole + (scaled < 0n ? -1n : 1n) : whole, scale);
}

// Whether a reading of the typed answer may stand for the key's value at all: a whole-number answer is not given as
// a fraction (48/4 for "48 ÷ 4" only restates the question), and ratios are answered as ratios.
function formFits(kind: Kind, reading: Reading): boolean {
  if (kind === "ratio") return reading.form === "ratio";
  if (kind === "fraction") return reading.form !== "ratio";
  return reading.form === "integer" || reading.form === "decimal";
}

function judgeWithKey(typed: string, key: Key): Verdict {
  const wrong: Verdict = { correct: false, note: null };
  const reading = read(typed, key);
  if (!reading || !formFits(key.kind, reading)) return wrong;
  const value = key.value;
  let equal: boolean;
  let lowest = true;
  if (reading.form === "ratio" && value.form === "ratio") {
    equal = equalRatios(reading.parts, value.parts);
    lowest = reading.parts.reduce(gcd, 0n) === 1n;
  } else if (reading.form !== "ratio" && value.form !== "ratio") {
    equal = same(reading.value, value.value);
    if (reading.form === "fraction") lowest = reading.lowest;
  } else {
    return wrong;
  }
  if (!equal) {
    if (key.places !== null && reading.form === "decimal" && value.form !== "ratio") {
      const near = rounded(reading, key.places);
      if (near && same(near, value.value)) return { correct: false, note: roundIt(key.places) };
    }
    return wrong;
  }
  if (key.lowestTerms && !lowest) return { correct: false, note: NOT_LOWEST_TERMS };
  if (reading.text === value.text) return { correct: true, note: null };
  if (key.formRequired) return { correct: false, note: notAsAsked(key.asked) };
  return { correct: true, note: writtenAsAsked(key.asked) };
}

// The verdict on `typed` for a question whose expected answer is `answer`. A missing key, or one the judge cannot
// use (an unknown kind, a value it cannot read or that is not `answer`), leaves the plain comparison.
export function judge(typed: string, answer: string, key?: AnswerKey): Verdict {
  if (matchesExactly(typed, answer)) return { correct: true, note: null };
  const usable = usableKey(key, answer);
  if (!usable) return { correct: false, note: null };
  return judgeWithKey(typed, usable);
}
