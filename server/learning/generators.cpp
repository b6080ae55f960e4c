#include "learning/generators.hpp"

#include "common/blanks.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quorvix::server {

namespace {

using std::to_string;
using engine = std::mt19937_64;

// The form of an answer: the sentence that ends the question (the app compares typed text with the
// answer exactly, so each question says which form to type; examples are never the answer itself,
// draws that would give the example are made again) and the answer key's kind.
enum class answer_form { whole, signed_whole, fraction, money, one_decimal, percent, ratio };

struct form_rule {
    std::string_view sentence;
    std::string_view kind;
    bool lowest_terms = false;
    std::optional<int> places;
};

const form_rule& rule_of(answer_form form) {
    static const std::array<form_rule, 7> rules = {{
        {" Give your answer as a whole number.", "integer", false, std::nullopt},
        {" Give your answer as a whole number, with a minus sign if it is negative.", "integer", false, std::nullopt},
        {" Give your answer as a fraction in lowest terms, like 3/4; write a value above 1 as an improper fraction, "
         "like 7/4.",
         "fraction", true, std::nullopt},
        {" Give your answer in dollars with two decimals, like 12.50.", "money", false, std::nullopt},
        {" Give your answer rounded to one decimal place.", "decimal", false, 1},
        {" Give your answer as a whole number, without the % sign.", "percent", false, std::nullopt},
        {" Give your answer as a:b in lowest terms, like 2:3.", "ratio", true, std::nullopt},
    }};
    return rules[static_cast<std::size_t>(form)];
}

// Unit words a word problem counts or measures in, plural first: the worked solution names the
// first, the answer key lists them all.
using units = std::vector<std::string>;

// One rendering of a problem: the question without its closing sentence, the hint and the units.
struct telling {
    std::string question;
    std::string hint;
    units unit_words;
};

// One drawn problem in both renderings. The draws never depend on the style, so /generate and
// /generate_word with the same engine state carry the same maths and the same answer.
struct problem {
    telling plain;
    telling word;
    std::string answer;
    answer_form form = answer_form::whole;
    // The working, shared by both styles; a word problem may first set up its sum from the story.
    std::string word_setup;
    std::vector<std::string> steps;
    // Equations name their unknown, so "x = 4" counts as the answer 4.
    bool equation = false;
    // The story the word problem tells (its template), so that a set can vary its stories.
    std::string_view story;
};

int pick(engine& rng, int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }

template <typename T, std::size_t N>
const T& pick_from(engine& rng, const std::array<T, N>& items) {
    return items[static_cast<std::size_t>(pick(rng, 0, static_cast<int>(N) - 1))];
}

// A step of a worked solution: "Add the two numbers: 34 + 12 = 46."
std::string step(std::string_view prose, const std::string& working) {
    return std::string(prose) + ": " + working + ".";
}

// Negative operands are bracketed so that "3 - -4" never appears.
std::string signed_operand(int value) { return value < 0 ? "(" + to_string(value) + ")" : to_string(value); }

std::string fraction_text(std::int64_t numerator, std::int64_t denominator) {
    return to_string(numerator) + "/" + to_string(denominator);
}

// `cents` as dollars with exactly two decimals: 31650 -> "316.50", 4000 -> "40.00".
std::string money_text(std::int64_t cents) {
    const auto rest = cents % 100;
    return to_string(cents / 100) + "." + (rest < 10 ? "0" : "") + to_string(rest);
}

// `tenths` with exactly one decimal: 56 -> "5.6".
std::string one_decimal_text(std::int64_t tenths) { return to_string(tenths / 10) + "." + to_string(tenths % 10); }

// `hundredths` with exactly two decimals, dropping neither zero: 444 -> "4.44".
std::string two_decimal_text(std::int64_t hundredths) { return money_text(hundredths); }

// The four operations in the order the topics number them: 0 add, 1 subtract, 2 multiply, 3 divide.
using operation_stories = std::array<std::string_view, 4>;
constexpr std::array<const char*, 4> k_symbols = {"+", "-", "×", "÷"};

// "a + b", "a × b", ... for operation `op`.
std::string sum_text(const std::string& a, int op, const std::string& b) {
    return a + " " + k_symbols[static_cast<std::size_t>(op)] + " " + b;
}

// "What is a + b?" for operation `op`.
std::string what_is(const std::string& a, int op, const std::string& b) {
    return "What is " + sum_text(a, op, b) + "?";
}

// A story a word problem tells: its text with named blanks ("{a}"), the hint a teacher would give
// for it, and the unit words its answer counts in, plural first ("stickers|sticker").
struct story {
    std::string_view text;
    std::string_view hint;
    std::string_view unit_list = "";
};

units units_of(std::string_view list) {
    units out;
    while (!list.empty()) {
        const auto bar = list.find('|');
        out.emplace_back(list.substr(0, bar));
        list.remove_prefix(bar == std::string_view::npos ? list.size() : bar + 1);
    }
    return out;
}

// `text` with its named blanks filled.
std::string tell(std::string_view text, std::initializer_list<blank> blanks) {
    return fill_blanks(text, std::span<const blank>(blanks.begin(), blanks.size()));
}

// The word telling of a story with its blanks filled.
telling told(const story& s, std::initializer_list<blank> blanks) {
    return {tell(s.text, blanks), std::string(s.hint), units_of(s.unit_list)};
}

// An inclusive range of whole numbers to draw from.
struct range {
    int low;
    int high;
};

int pick(engine& rng, range r) { return pick(rng, r.low, r.high); }

// A number from `r` other than -1, 0 and 1: a story never speaks of "1 degrees" or "1 floors".
int sized(engine& rng, range r) {
    for (;;) {
        if (const int value = pick(rng, r); std::abs(value) >= 2) return value;
    }
}

// One of `items`, each equally likely.
template <typename T>
const T& pick_one(engine& rng, std::span<const T> items) {
    return items[static_cast<std::size_t>(pick(rng, 0, static_cast<int>(items.size()) - 1))];
}

// What the working of a sum names: "Add", "Subtract", ...
constexpr std::array<std::string_view, 4> k_operation_steps = {"Add", "Subtract", "Multiply", "Divide"};

// The working of one operation: "Add: 34 + 12 = 46."
std::string operation_step(const std::string& a, int op, const std::string& b, const std::string& result) {
    return step(k_operation_steps[static_cast<std::size_t>(op)], sum_text(a, op, b) + " = " + result);
}

// An arithmetic story at one difficulty level. For + and × `a` and `b` are the operands' ranges; for
// - `b` is cut to leave at least two; for ÷ `a` is the quotient's range and `b` the divisor's.
struct arithmetic_story {
    int level;
    int op;
    range a;
    range b;
    story told;
};

// Each level tells every operation in two stories at least, with numbers a child meets at that level.
// The story tables keep one story to a few lines, so clang-format leaves them as written.
// clang-format off
constexpr std::array<arithmetic_story, 24> k_arithmetic_stories = {{
    {0, 0, {2, 50}, {2, 50},
     {"Mia has {a} stickers and is given {b} more. How many stickers does she have now?",
      "She is given more, so add the two numbers.", "stickers|sticker"}},
    {0, 0, {2, 50}, {2, 50},
     {"A farmer picks {a} apples in the morning and {b} apples in the afternoon. How many apples does he pick in all?",
      "In all means add the two amounts.", "apples|apple"}},
    {0, 1, {10, 60}, {2, 58},
     {"A class library had {a} books and lent out {b} of them. How many books are left?",
      "Lending books out takes them away, so subtract.", "books|book"}},
    {0, 1, {10, 60}, {2, 58},
     {"A baker made {a} cookies and sold {b} of them. How many cookies are left?",
      "Selling takes cookies away, so subtract.", "cookies|cookie"}},
    {0, 2, {2, 10}, {2, 10},
     {"A box holds {b} pencils. How many pencils are in {a} boxes?",
      "Equal boxes: multiply the number of boxes by what one box holds.", "pencils|pencil"}},
    {0, 2, {2, 10}, {2, 10},
     {"{a} children each have {b} marbles. How many marbles do they have in all?",
      "Equal groups: multiply the number of children by what each one has.", "marbles|marble"}},
    {0, 3, {2, 10}, {2, 10},
     {"{a} sweets are shared equally among {b} children. How many sweets does each child get?",
      "Sharing equally means dividing.", "sweets|sweet"}},
    {0, 3, {3, 7}, {4, 5},
     {"A class of {a} pupils is split into teams of {b}. How many teams are there?",
      "Ask how many teams of that size fit into the class.", "teams|team"}},
    {1, 0, {20, 150}, {20, 150},
     {"Mia has {a} stickers and is given {b} more. How many stickers does she have now?",
      "She is given more, so add the two numbers.", "stickers|sticker"}},
    {1, 0, {20, 400}, {20, 400},
     {"A school sold {a} tickets for the Friday concert and {b} for the Saturday concert. How many tickets did it "
      "sell in all?",
      "Add the tickets of the two nights.", "tickets|ticket"}},
    {1, 1, {100, 999}, {20, 997},
     {"A library had {a} books and lent out {b} of them. How many books are left?",
      "Lending books out takes them away, so subtract.", "books|book"}},
    {1, 1, {100, 999}, {20, 997},
     {"A car trip is {a} km long. After {b} km, how many kilometres are left to drive?",
      "Take the distance already driven from the length of the whole trip.", "km|kilometres|kilometre"}},
    {1, 2, {2, 12}, {11, 25},
     {"A box holds {b} pencils. How many pencils are in {a} boxes?",
      "Equal boxes: multiply the number of boxes by what one box holds.", "pencils|pencil"}},
    {1, 2, {2, 12}, {11, 25},
     {"A cinema has {a} rows with {b} seats in each row. How many seats are there?",
      "Rows of the same length: multiply.", "seats|seat"}},
    {1, 3, {11, 25}, {2, 12},
     {"{a} pupils on a sports day are split into {b} equal teams. How many pupils are in each team?",
      "Splitting into equal teams means dividing.", "pupils|pupil"}},
    {1, 3, {11, 25}, {6, 12},
     {"A farmer packs {a} eggs into boxes of {b}. How many boxes does she fill?",
      "Ask how many boxes of that size the eggs fill: divide.", "boxes|box"}},
    {2, 0, {1000, 9999}, {1000, 9999},
     {"A football club sold {a} tickets for one match and {b} for the next. How many tickets did it sell for the "
      "two matches?",
      "Add the two matches, column by column from the ones.", "tickets|ticket"}},
    {2, 0, {1000, 9999}, {1000, 9999},
     {"A town library has {a} story books and {b} other books. How many books does it have?",
      "Add the two kinds of books, column by column from the ones.", "books|book"}},
    {2, 1, {1000, 9999}, {100, 9997},
     {"A library had {a} books and lent out {b} of them. How many books are left?",
      "Lending books out takes them away, so subtract.", "books|book"}},
    {2, 1, {1000, 9999}, {100, 9997},
     {"A flight is {a} km long. After {b} km, how many kilometres are left to fly?",
      "Take the distance already flown from the length of the whole flight.", "km|kilometres|kilometre"}},
    {2, 2, {12, 99}, {11, 30},
     {"A farm packs {a} crates with {b} apples in each. How many apples does it pack?",
      "Equal crates: multiply; split one number into tens and ones and add the two products.", "apples|apple"}},
    {2, 2, {12, 99}, {11, 30},
     {"A theatre sells {a} tickets at ${b} each. How many dollars does it take in?",
      "Every ticket costs the same: multiply; split one number into tens and ones.", "dollars|dollar"}},
    {2, 3, {11, 40}, {11, 25},
     {"A factory packs {a} bottles into crates of {b}. How many crates does it fill?",
      "Ask how many crates of that size the bottles fill: divide.", "crates|crate"}},
    {2, 3, {11, 40}, {11, 25},
     {"A book of {a} pages is read in {b} days, the same number of pages each day. How many pages are read each "
      "day?",
      "Reading the same number each day means dividing the pages by the days.", "pages|page"}},
}};
// clang-format on

// One set keeps one level: the set's `level` picks the stories, and with them the size of the numbers.
problem arithmetic(engine& rng, int level) {
    std::vector<const arithmetic_story*> stories;
    for (const auto& s : k_arithmetic_stories) {
        if (s.level == level) stories.push_back(&s);
    }
    const arithmetic_story& chosen = *pick_one(rng, std::span<const arithmetic_story* const>(stories));
    const int op = chosen.op;
    int a = pick(rng, chosen.a);
    int b = 0;
    int answer = 0;
    switch (op) {
        case 0:
            b = pick(rng, chosen.b);
            answer = a + b;
            break;
        case 1:
            b = pick(rng, chosen.b.low, std::min(chosen.b.high, a - 2));
            answer = a - b;
            break;
        case 2:
            b = pick(rng, chosen.b);
            answer = a * b;
            break;
        default:
            answer = a;
            b = pick(rng, chosen.b);
            a = answer * b;
            break;
    }
    static constexpr operation_stories hints = {
        "Add the ones first, then the tens, and carry when a column makes ten or more.",
        "Take the second number from the first, column by column; borrow when a column is too small.",
        "Split one number into tens and ones, multiply each part, then add the two results.",
        "Ask yourself which number times the divisor makes the first number.",
    };
    const std::string sa = to_string(a);
    const std::string sb = to_string(b);
    const std::string result = to_string(answer);
    problem out;
    out.plain = {what_is(sa, op, sb), std::string(hints[op]), {}};
    out.word = told(chosen.told, {{"{a}", sa}, {"{b}", sb}});
    out.story = chosen.told.text;
    out.answer = result;
    out.steps = {operation_step(sa, op, sb, result)};
    return out;
}

// The working of a fraction sum, from the operands in lowest terms to the answer in lowest terms.
std::vector<std::string> fraction_steps(std::int64_t an, std::int64_t ad, int op, std::int64_t bn, std::int64_t bd) {
    std::vector<std::string> steps;
    const std::string a = fraction_text(an, ad);
    const std::string b = fraction_text(bn, bd);
    std::int64_t n = 0;
    std::int64_t d = 0;
    if (op <= 1) {
        d = std::lcm(ad, bd);
        const std::int64_t x = an * (d / ad);
        const std::int64_t y = bn * (d / bd);
        n = op == 0 ? x + y : x - y;
        if (ad != bd) {
            steps.push_back(step("Write both fractions over the common denominator " + to_string(d),
                                 sum_text(a, op, b) + " = " + sum_text(fraction_text(x, d), op, fraction_text(y, d))));
        }
        steps.push_back(step(op == 0 ? "Add the numerators and keep the denominator"
                                     : "Subtract the numerators and keep the denominator",
                             sum_text(fraction_text(x, d), op, fraction_text(y, d)) + " = " + fraction_text(n, d)));
    } else {
        const std::string& left = a;
        std::int64_t cn = bn;
        std::int64_t cd = bd;
        if (op == 3) {
            steps.push_back(step("Dividing by a fraction is multiplying by the fraction turned upside down",
                                 sum_text(a, 3, b) + " = " + sum_text(a, 2, fraction_text(bd, bn))));
            cn = bd;
            cd = bn;
        }
        n = an * cn;
        d = ad * cd;
        steps.push_back(step("Multiply the numerators and the denominators",
                             sum_text(left, 2, fraction_text(cn, cd)) + " = " + fraction_text(n, d)));
    }
    if (const auto g = std::gcd(n, d); g > 1) {
        steps.push_back(step("Simplify by dividing the top and the bottom by " + to_string(g),
                             fraction_text(n, d) + " = " + fraction_text(n / g, d / g)));
    }
    return steps;
}

// A fraction story: the operation it tells, and whether the answer must stay below 1 (a part of one
// pizza). Operands are proper fractions; a divisor is a time in hours.
struct fraction_story {
    int op;
    bool below_one;
    story told;
};

// clang-format off
constexpr std::array<fraction_story, 11> k_fraction_stories = {{
    {0, false,
     {"A jug holds {a} litre of juice and another {b} litre is poured in. How many litres are in the jug now?",
      "Write both fractions with the same denominator, then add the numerators.", "litres|litre"}},
    {0, false,
     {"Sam walks {a} km to school and then {b} km to the park. How many kilometres does he walk in all?",
      "Write both distances with the same denominator, then add the numerators.", "km|kilometres|kilometre"}},
    {0, true,
     {"Ann eats {a} of a pizza and Ben eats {b} of the same pizza. What fraction of the pizza do they eat "
      "together?",
      "Cut the pizza into pieces that fit both fractions: use a common denominator, then add.", ""}},
    {1, false,
     {"A ribbon is {a} metre long and {b} metre is cut off. How many metres are left?",
      "Write both lengths with the same denominator, then subtract the numerators.", "metres|metre"}},
    {1, false,
     {"A bottle holds {a} litre of water and Tom drinks {b} litre. How many litres are left in the bottle?",
      "Write both amounts with the same denominator, then subtract the numerators.", "litres|litre"}},
    {1, false,
     {"A tank is {a} full. After the garden is watered it is {b} full. What fraction of the tank was used?",
      "What was used is the difference between the two: use a common denominator, then subtract.", ""}},
    {2, false,
     {"A recipe needs {a} cup of sugar. How many cups of sugar are needed for {b} of the recipe?",
      "A fraction of an amount means multiply: numerators together, denominators together.", "cups|cup"}},
    {2, false,
     {"{a} of a cake is left, and Ann eats {b} of what is left. What fraction of the whole cake does she eat?",
      "A fraction of a fraction means multiply: numerators together, denominators together.", ""}},
    {2, false,
     {"A flower bed is {a} metre long and {b} metre wide. What is its area in square metres?",
      "Area is length times width: multiply the numerators and the denominators.", "square metres|m²"}},
    {3, false,
     {"A snail crawls {a} metre in {b} hour. How many metres does it crawl in one hour at the same speed?",
      "Speed is distance divided by time: turn the time upside down and multiply.", "metres|metre"}},
    {3, false,
     {"Ann runs {a} km in {b} hour. How many kilometres does she run in one hour at the same speed?",
      "Speed is distance divided by time: turn the time upside down and multiply.", "km|kilometres|kilometre"}},
}};
// clang-format on

problem fractions(engine& rng, int /*level*/) {
    for (;;) {
        const fraction_story& chosen = pick_from(rng, k_fraction_stories);
        const int op = chosen.op;
        std::int64_t ad = pick(rng, 2, 12);
        std::int64_t an = pick(rng, 1, static_cast<int>(ad) - 1);
        // A third of the sums and differences share a denominator: the first step of the topic.
        const bool same_denominator = op <= 1 && pick(rng, 0, 2) == 0;
        // A divisor is told as a time in hours, so its denominator makes whole minutes (1/4 hour, not 3/7).
        static constexpr std::array<int, 7> minute_denominators = {2, 3, 4, 5, 6, 10, 12};
        std::int64_t bd = same_denominator ? ad : op == 3 ? pick_from(rng, minute_denominators) : pick(rng, 2, 12);
        std::int64_t bn = pick(rng, 1, static_cast<int>(bd) - 1);
        // Operands are shown in lowest terms, as a textbook would print them.
        const auto ag = std::gcd(an, ad);
        const auto bg = std::gcd(bn, bd);
        an /= ag;
        ad /= ag;
        bn /= bg;
        bd /= bg;
        // Subtraction keeps the larger fraction first so that answers stay positive.
        if (op == 1 && an * bd < bn * ad) {
            std::swap(an, bn);
            std::swap(ad, bd);
        }
        std::int64_t n = 0;
        std::int64_t d = 0;
        switch (op) {
            case 0:
                n = an * bd + bn * ad;
                d = ad * bd;
                break;
            case 1:
                n = an * bd - bn * ad;
                d = ad * bd;
                break;
            case 2:
                n = an * bn;
                d = ad * bd;
                break;
            default:
                n = an * bd;
                d = ad * bn;
                break;
        }
        const auto divisor = std::gcd(n, d);
        if (n == 0 || divisor == d) continue;  // a question asking for a fraction has a fraction as answer
        if (chosen.below_one && n >= d) continue;
        const std::string answer = fraction_text(n / divisor, d / divisor);
        if (answer == "3/4" || answer == "7/4") continue;
        const std::string a = fraction_text(an, ad);
        const std::string b = fraction_text(bn, bd);
        static constexpr operation_stories hints = {
            "Write both fractions with the same denominator, then add the numerators.",
            "Write both fractions with the same denominator, then subtract the numerators.",
            "Multiply the numerators together and the denominators together, then simplify.",
            "Turn the second fraction upside down and multiply.",
        };
        problem out;
        out.plain = {what_is(a, op, b), std::string(hints[op]), {}};
        out.word = told(chosen.told, {{"{a}", a}, {"{b}", b}});
        out.story = chosen.told.text;
        out.answer = answer;
        out.form = answer_form::fraction;
        out.steps = fraction_steps(an, ad, op, bn, bd);
        return out;
    }
}

// "p% of $b = p × b ÷ 100 = $result", with `sign` ("$") before the amounts and `unit` (" kg") after them.
std::string percent_working(const std::string& p, const std::string& base, const std::string& result,
                            std::string_view sign = "", std::string_view unit = "") {
    const std::string s(sign);
    const std::string u(unit);
    return p + "% of " + s + base + u + " = " + p + " × " + base + " ÷ 100 = " + s + result + u;
}

// A percentage story, told with {p} the percentage and {b} the amount ({s} the score, {t} the total).
// `base` bounds the amount, or the total of a score.
struct percent_story {
    range base;
    story told;
};

// Money: a percentage of a whole-dollar amount, in cents exactly, from the percentages the story uses.
struct money_story {
    std::span<const int> percents;
    range base;
    story told;
};

constexpr std::array<int, 9> k_discounts = {5, 10, 15, 20, 25, 30, 35, 40, 50};
constexpr std::array<int, 5> k_tips = {10, 12, 15, 18, 20};
constexpr std::array<int, 4> k_rises = {5, 10, 15, 20};
constexpr std::array<int, 5> k_interest = {1, 2, 3, 4, 5};

constexpr std::string_view k_percent_hint = "Per cent means out of 100: find 1% by dividing by 100, then multiply.";

// clang-format off
const std::array<money_story, 4> k_money_stories = {{
    {k_tips, {12, 240},
     {"A restaurant bill is ${b} and a tip of {p}% is added. How many dollars is the tip?",
      "Find 10% of the bill first by dividing by 10, then build the tip from it.", "dollars|dollar"}},
    {k_discounts, {10, 500},
     {"A jacket costs ${b} and is reduced by {p}% in a sale. How many dollars is the discount?",
      "Find 1% of the price by dividing by 100, then multiply by the percentage.", "dollars|dollar"}},
    {k_rises, {50, 500},
     {"A bike costs ${b} and its price goes up by {p}%. By how many dollars does the price go up?",
      "Find 1% of the price by dividing by 100, then multiply by the percentage.", "dollars|dollar"}},
    {k_interest, {20, 500},
     {"Ann saves ${b} and the bank adds {p}% interest at the end of the year. How many dollars of interest does "
      "she get?",
      "Interest of a few per cent: find 1% of the savings, then multiply.", "dollars|dollar"}},
}};
// clang-format on

// clang-format off
constexpr std::array<percent_story, 3> k_count_stories = {{
    {{20, 600},
     {"A school has {b} pupils and {p}% of them walk to school. How many pupils walk to school?",
      "Per cent means out of every 100 pupils.", "pupils|pupil"}},
    {{20, 300},
     {"A farmer has {b} sheep and {p}% of them are black. How many sheep are black?",
      "Per cent means out of every 100 sheep.", "sheep"}},
    {{20, 600},
     {"{b} people come to a concert and {p}% of them buy a programme. How many people buy a programme?",
      "Per cent means out of every 100 people.", "people|person"}},
}};
// clang-format on

// clang-format off
constexpr std::array<percent_story, 3> k_kg_stories = {{
    {{10, 400},
     {"A shop has {b} kg of rice and sells {p}% of it. How many kilograms of rice does it sell?",
      k_percent_hint, "kg|kilograms|kilogram"}},
    {{100, 400},
     {"A trailer carries {b} kg of sand and {p}% of it is unloaded at the first stop. How many kilograms of sand "
      "are unloaded?",
      k_percent_hint, "kg|kilograms|kilogram"}},
    {{10, 400},
     {"A farmer digs up {b} kg of potatoes and {p}% of them are too small to sell. How many kilograms are too "
      "small?",
      k_percent_hint, "kg|kilograms|kilogram"}},
}};
// clang-format on

// clang-format off
constexpr std::array<percent_story, 2> k_score_stories = {{
    {{10, 80},
     {"Sam got {s} out of {t} questions right in a quiz. What percentage of the questions did he get right?",
      "Write the score as a fraction of the total, then multiply by 100.", ""}},
    {{10, 40},
     {"A basketball player takes {t} shots and scores {s} of them. What percentage of her shots does she score?",
      "Write the shots scored as a fraction of the shots taken, then multiply by 100.", ""}},
}};
// clang-format on

// A base from `r` that is a multiple of `step_size`.
int multiple_in(engine& rng, range r, int step_size) {
    return step_size * pick(rng, (r.low + step_size - 1) / step_size, r.high / step_size);
}

problem percentages(engine& rng, int /*level*/) {
    for (;;) {
        const int shape = pick(rng, 0, 3);
        problem out;
        if (shape == 0) {
            const money_story& chosen = pick_from(rng, k_money_stories);
            const int percent = pick_one(rng, chosen.percents);
            const int price = pick(rng, chosen.base);
            const std::string answer = money_text(std::int64_t{percent} * price);
            if (answer == "12.50") continue;
            const std::string p = to_string(percent);
            const std::string b = to_string(price);
            out.plain = {"What is " + p + "% of $" + b + "?", std::string(k_percent_hint), {}};
            out.word = told(chosen.told, {{"{p}", p}, {"{b}", b}});
            out.story = chosen.told.text;
            out.answer = answer;
            out.form = answer_form::money;
            out.steps = {step("Work out the percentage of the amount", percent_working(p, b, answer, "$"))};
            return out;
        }
        if (shape == 1) {
            // A count: the base is a multiple of what makes the share whole.
            static constexpr std::array<int, 13> percents = {5, 10, 15, 20, 25, 30, 40, 45, 50, 60, 70, 75, 80};
            const percent_story& chosen = pick_from(rng, k_count_stories);
            const int percent = pick_from(rng, percents);
            const int base = multiple_in(rng, chosen.base, 100 / std::gcd(percent, 100));
            const std::string p = to_string(percent);
            const std::string b = to_string(base);
            const std::string answer = to_string(percent * base / 100);
            out.plain = {"What is " + p + "% of " + b + "?", std::string(k_percent_hint), {}};
            out.word = told(chosen.told, {{"{p}", p}, {"{b}", b}});
            out.story = chosen.told.text;
            out.answer = answer;
            out.steps = {step("Work out the percentage of the number", percent_working(p, b, answer))};
            return out;
        }
        if (shape == 2) {
            // A measure, rounded half up to tenths; draws whose rounding ends in .0 are made again so
            // that the one-decimal answer never looks like a whole number.
            const percent_story& chosen = pick_from(rng, k_kg_stories);
            const int percent = pick(rng, 3, 95);
            const int base = pick(rng, chosen.base);
            const std::int64_t hundredths = std::int64_t{percent} * base;
            const std::int64_t tenths = (hundredths + 5) / 10;
            if (hundredths % 100 == 0 || tenths % 10 == 0) continue;
            const std::string p = to_string(percent);
            const std::string b = to_string(base);
            const std::string exact = two_decimal_text(hundredths);
            out.plain = {"What is " + p + "% of " + b + " kg?", std::string(k_percent_hint), {"kg"}};
            out.word = told(chosen.told, {{"{p}", p}, {"{b}", b}});
            out.story = chosen.told.text;
            out.answer = one_decimal_text(tenths);
            out.form = answer_form::one_decimal;
            out.steps = {step("Work out the percentage of the amount", percent_working(p, b, exact, "", " kg")),
                         step("Round to one decimal place", exact + " ≈ " + out.answer)};
            return out;
        }
        // A score as a percentage: the total is a multiple of what makes the percentage whole.
        static constexpr std::array<int, 18> scores = {5,  10, 15, 20, 25, 30, 35, 40, 45,
                                                       55, 60, 65, 70, 75, 80, 85, 90, 95};
        const percent_story& chosen = pick_from(rng, k_score_stories);
        const int percent = pick_from(rng, scores);
        const int total = multiple_in(rng, chosen.base, 100 / std::gcd(percent, 100));
        if (total == 0) continue;
        const int score = total * percent / 100;
        const std::string s = to_string(score);
        const std::string t = to_string(total);
        const std::string score_hint = "Write the part as a fraction of the whole, then multiply by 100.";
        out.plain = {"What percentage of " + t + " is " + s + "?", score_hint, {}};
        out.word = told(chosen.told, {{"{s}", s}, {"{t}", t}});
        out.story = chosen.told.text;
        out.answer = to_string(percent);
        out.form = answer_form::percent;
        out.steps = {
            step("Divide the part by the whole and multiply by 100", s + " ÷ " + t + " × 100 = " + out.answer)};
        return out;
    }
}

struct power {
    int base;
    int exponent;
};

// Three pools of equal weight, so easy, middling and hard powers come equally often; the exponents
// 0 and 1 are left out (they are definitions, not computations).
const std::array<std::vector<power>, 3>& power_pools() {
    static const std::array<std::vector<power>, 3> pools = [] {
        std::array<std::vector<power>, 3> out;
        for (int b = 2; b <= 12; ++b) out[0].push_back({b, 2});
        for (int b = 2; b <= 5; ++b) out[0].push_back({b, 3});
        out[0].insert(out[0].end(), {{2, 4}, {10, 2}, {10, 3}});
        for (int b = 13; b <= 20; ++b) out[1].push_back({b, 2});
        for (int b = 6; b <= 10; ++b) out[1].push_back({b, 3});
        out[1].insert(out[1].end(), {{3, 4}, {4, 4}, {5, 4}, {2, 5}, {2, 6}, {10, 4}, {10, 5}});
        for (int b = 21; b <= 30; ++b) out[2].push_back({b, 2});
        for (int b = 11; b <= 15; ++b) out[2].push_back({b, 3});
        for (int e = 7; e <= 10; ++e) out[2].push_back({2, e});
        out[2].insert(out[2].end(), {{6, 4}, {7, 4}, {3, 5}, {3, 6}, {4, 5}, {10, 6}});
        return out;
    }();
    return pools;
}

// "b<sup>e</sup> = b × b × … = value"
std::string power_working(int base, int exponent, std::int64_t value) {
    const std::string b = to_string(base);
    std::string out = b + "<sup>" + to_string(exponent) + "</sup> = " + b;
    for (int i = 1; i < exponent; ++i) out += " × " + b;
    return out + " = " + to_string(value);
}

// A power story, told with {b} the base and {e} the exponent, for the powers it fits.
struct power_story {
    int exponent_low;
    int exponent_high;
    int base_low;
    int base_high;
    story told;
};

// clang-format off
constexpr std::array<power_story, 10> k_power_stories = {{
    {2, 2, 2, 30,
     {"A square tile has sides {b} cm long. What is its area in square centimetres?",
      "The area of a square is its side times itself.", "square centimetres|cm²"}},
    {2, 2, 2, 30,
     {"A square garden has sides {b} m long. What is its area in square metres?",
      "The area of a square is its side times itself.", "square metres|m²"}},
    {2, 2, 2, 30,
     {"Chairs in a hall stand in {b} rows of {b} chairs. How many chairs are there?",
      "As many rows as chairs in a row: multiply the number by itself.", "chairs|chair"}},
    {3, 3, 2, 15,
     {"A cube has edges {b} cm long. What is its volume in cubic centimetres?",
      "The volume of a cube is its edge times itself, times itself again.", "cubic centimetres|cm³"}},
    {3, 3, 2, 10,
     {"A big cube is built from small cubes, {b} along each edge. How many cubes does it take?",
      "Count one layer of the big cube, then multiply by the number of layers.", "cubes|cube"}},
    {3, 3, 2, 12,
     {"A cube-shaped tank has edges {b} dm long. How many litres of water does it hold, if one litre fills one "
      "cubic decimetre?",
      "The volume of a cube is its edge times itself, times itself again.", "litres|litre"}},
    {4, 10, 2, 10,
     {"A machine starts with the number 1 and multiplies its number by {b} each time it runs. What number does it "
      "show after {e} runs?",
      "After each run the number has one more factor of the same size.", ""}},
    {4, 10, 2, 2,
     {"A cell splits into two cells every hour. Starting from one cell, how many cells are there after {e} hours?",
      "Every hour the number of cells doubles.", "cells|cell"}},
    {4, 7, 2, 2,
     {"A sheet of paper is folded in half {e} times. How many layers thick is the folded paper?",
      "Every fold doubles the number of layers.", "layers|layer"}},
    {4, 6, 3, 5,
     {"A message starts with one person. In each round, everyone who got it in the last round sends it to {b} new "
      "people. How many people get it in round {e}?",
      "Every round the number of people who get it is multiplied by the same number.", "people|person"}},
}};
// clang-format on

problem powers(engine& rng, int /*level*/) {
    const auto& pool = power_pools()[static_cast<std::size_t>(pick(rng, 0, 2))];
    const auto [base, exponent] = pool[static_cast<std::size_t>(pick(rng, 0, static_cast<int>(pool.size()) - 1))];
    std::vector<const power_story*> fitting;
    for (const auto& s : k_power_stories) {
        if (exponent >= s.exponent_low && exponent <= s.exponent_high && base >= s.base_low && base <= s.base_high) {
            fitting.push_back(&s);
        }
    }
    // Every power has a story: the machine takes any base up to 10 and every exponent from 4;
    // squares and cubes of larger numbers than the stories allow are not in the pools.
    const power_story& chosen = *pick_one(rng, std::span<const power_story* const>(fitting));
    std::int64_t value = 1;
    for (int i = 0; i < exponent; ++i) value *= base;
    const std::string b = to_string(base);
    const std::string e = to_string(exponent);
    problem out;
    out.plain = {"What is " + b + "<sup>" + e + "</sup>?",
                 "The small raised number says how many copies of the base to multiply together.",
                 {}};
    out.word = told(chosen.told, {{"{b}", b}, {"{e}", e}});
    out.story = chosen.told.text;
    out.answer = to_string(value);
    out.steps = {step("Multiply " + e + " copies of " + b + " together", power_working(base, exponent, value))};
    return out;
}

// " + 4" or " - 4" for the term +4 or -4.
std::string signed_term(int term) { return (term < 0 ? " - " : " + ") + to_string(std::abs(term)); }

// "3x", "x" or "-x" for the coefficient 3, 1 or -1.
std::string x_term(int coefficient) {
    if (coefficient == 1) return "x";
    if (coefficient == -1) return "-x";
    return to_string(coefficient) + "x";
}

// The step that takes the term `b` off both sides of "… + b = c": "Subtract 4 from both sides: 3x = 19 - 4 = 15."
std::string undo_term(const std::string& left, int b, int c) {
    const std::string prose =
        b < 0 ? "Add " + to_string(-b) + " to both sides" : "Subtract " + to_string(b) + " from both sides";
    return step(prose, left + " = " + to_string(c) + signed_term(-b) + " = " + to_string(c - b));
}

// "Divide both sides by 3: x = 15 ÷ 3 = 5."
std::string undo_factor(int a, int c) {
    return step("Divide both sides by " + to_string(a),
                "x = " + signed_operand(c) + " ÷ " + to_string(a) + " = " + to_string(c / a));
}

// A linear-equation story: the shape of its equation (0: x + b = c, 1: ax + b = c, 2: a(x + b) = c,
// 3: ax + b = cx + d), the least x and b it may have (a count, a price, an age are positive), and its
// text with {a}, {b}, {c}, {d} and their sizes {B}, {D}, and {add} ("add"/"subtract" by the sign of
// b), {adds} and {addsd} ("adds"/"subtracts" for b and d), {rose} ("rose"/"fell"), {up} ("up"/"down").
struct equation_story {
    int shape;
    int least_x;
    int least_b;
    story told;
    range c = {-1000, 1000};  // where the result {c} may lie
};

constexpr int k_any = -100;

// clang-format off
constexpr std::array<equation_story, 12> k_equation_stories = {{
    {0, k_any, k_any,
     {"I think of a number and {add} {B}. The result is {c}. What was my number?",
      "Undo what was done: do the opposite to the result.", ""}},
    {0, 2, 1,
     {"In {b} years Ann will be {c} years old. How old is she now?",
      "Count back the years from her age then.", "years|year"}},
    {0, k_any, k_any,
     {"The temperature {rose} by {B} degrees and is now {c}°C. What was the temperature at first, in °C?",
      "Undo the change: go back the other way on the thermometer.", "°C|degrees"}},
    {0, -4, k_any,
     {"A lift goes {up} {B} floors and stops at floor {c}. Floors below the ground floor have negative numbers. "
      "On which floor did it start?",
      "Undo the trip: go back the same number of floors the other way.", ""},
     {-4, 30}},
    {1, k_any, k_any,
     {"I think of a number, multiply it by {a} and then {add} {B}. The result is {c}. What was my number?",
      "Undo the last step first: take away the constant term, then divide.", ""}},
    {1, 1, 1,
     {"Tom buys {a} notebooks and a pen that costs ${b}. He pays ${c} in all. How many dollars does one notebook "
      "cost?",
      "Take the pen's price away from the total first; the rest pays for the notebooks.", "dollars|dollar"}},
    {1, 2, 1,
     {"A taxi charges ${b} to start and ${a} for each kilometre. A ride costs ${c}. How many kilometres long was "
      "the ride?",
      "Take the starting charge away from the cost first; the rest pays for the kilometres.",
      "km|kilometres|kilometre"}},
    {1, 2, 1,
     {"Mia has {a} bags with the same number of marbles in each, and {b} loose marbles. She has {c} marbles in "
      "all. How many marbles are in each bag?",
      "Take the loose marbles away first; the rest are shared equally among the bags.", "marbles|marble"}},
    {2, k_any, k_any,
     {"I think of a number, {add} {B} and then multiply the result by {a}. The result is {c}. What was my number?",
      "Divide both sides by the number in front of the bracket first.", ""}},
    {2, 1, 1,
     {"{a} friends each buy a sandwich and a drink that costs ${b}. Together they pay ${c}. How many dollars does "
      "one sandwich cost?",
      "Find what one friend pays first, then take away the drink.", "dollars|dollar"}},
    {3, k_any, k_any,
     {"Ann and Ben think of the same number. Ann multiplies it by {a} and then {adds} {B}; Ben multiplies it by {c} "
      "and then {addsd} {D}. They get the same result. What is the number?",
      "Gather the x terms on one side first, then solve as usual.", ""}},
    {3, 2, 1,
     {"Ann has {a} full boxes of pencils and {b} loose pencils. Ben has {c} full boxes of the same size and {d} "
      "loose pencils. They have the same number of pencils. How many pencils are in a full box?",
      "The extra boxes Ann has hold as many pencils as Ben's extra loose pencils.", "pencils|pencil"}},
}};
// clang-format on

// The stories of `shape` whose least x and b the draw meets; the number puzzles fit every draw.
std::vector<const equation_story*> fitting_stories(int shape, int x, int b, int c, int d) {
    std::vector<const equation_story*> out;
    for (const auto& s : k_equation_stories) {
        if (s.shape != shape || x < s.least_x || b < s.least_b || c < s.c.low || c > s.c.high) continue;
        // Loose pencils: Ben, with fewer boxes, has more loose pencils than Ann.
        if (shape == 3 && s.least_b > 0 && d <= b) continue;
        out.push_back(&s);
    }
    return out;
}

problem linear_equations(engine& rng, int /*level*/) {
    for (;;) {
        const int shape = pick(rng, 0, 3);
        const int x = pick(rng, -10, 10);
        problem out;
        out.answer = to_string(x);
        out.form = answer_form::signed_whole;
        out.equation = true;
        int a = 1;
        int b = 0;
        int c = 0;
        int d = 0;
        std::string equation;
        std::string hint;
        switch (shape) {
            case 0:
                b = sized(rng, {-20, 20});
                c = x + b;
                equation = "x" + signed_term(b) + " = " + to_string(c);
                hint = "Do the opposite of the " + std::string(b < 0 ? "subtraction" : "addition") + " to both sides.";
                out.steps = {undo_term("x", b, c)};
                break;
            case 1:
                a = pick(rng, 2, 9);
                b = sized(rng, {-20, 20});
                c = a * x + b;
                equation = x_term(a) + signed_term(b) + " = " + to_string(c);
                hint = "Undo the last step first: take away the constant term, then divide.";
                out.steps = {undo_term(x_term(a), b, c), undo_factor(a, c - b)};
                break;
            case 2:
                a = pick(rng, 2, 6);
                b = sized(rng, {-9, 9});
                c = a * (x + b);
                equation = to_string(a) + "(x" + signed_term(b) + ") = " + to_string(c);
                hint = "Divide both sides by the number in front of the bracket first.";
                out.steps = {
                    step("Divide both sides by " + to_string(a), "x" + signed_term(b) + " = " + signed_operand(c) +
                                                                     " ÷ " + to_string(a) + " = " + to_string(c / a)),
                    undo_term("x", b, c / a)};
                break;
            default: {
                c = pick(rng, 2, 6);
                a = c + pick(rng, 1, 4);
                b = sized(rng, {-15, 15});
                d = (a - c) * x + b;
                if (d == 0) continue;  // keeps both sides in the same shape
                const std::string sc = to_string(c);
                equation = to_string(a) + "x" + signed_term(b) + " = " + sc + "x" + signed_term(d);
                hint = "Gather the x terms on one side first, then solve as usual.";
                out.steps = {
                    step("Subtract " + sc + "x from both sides", x_term(a - c) + signed_term(b) + " = " + to_string(d)),
                    undo_term(x_term(a - c), b, d)};
                if (a - c != 1) out.steps.push_back(undo_factor(a - c, d - b));
                break;
            }
        }
        const auto fitting = fitting_stories(shape, x, b, c, d);
        const equation_story& chosen = *pick_one(rng, std::span<const equation_story* const>(fitting));
        out.plain = {"Solve for x: " + equation + ".", hint, {}};
        out.word = told(chosen.told, {{"{a}", to_string(a)},
                                      {"{b}", to_string(b)},
                                      {"{c}", to_string(c)},
                                      {"{d}", to_string(d)},
                                      {"{B}", to_string(std::abs(b))},
                                      {"{D}", to_string(std::abs(d))},
                                      {"{addsd}", d < 0 ? "subtracts" : "adds"},
                                      {"{adds}", b < 0 ? "subtracts" : "adds"},
                                      {"{add}", b < 0 ? "subtract" : "add"},
                                      {"{rose}", b < 0 ? "fell" : "rose"},
                                      {"{up}", b < 0 ? "down" : "up"}});
        out.story = chosen.told.text;
        out.word_setup = step("Write the story as an equation, with x for the unknown number", equation);
        return out;
    }
}

// A negative-number story: the operation, the ranges of its two operands as the sum uses them (for
// ÷ `b` is the divisor and `answer` the quotient's range, the first operand is made from them), and
// the range its answer must land in. Blanks: {a} and {b} the operands, {A} and {B} their sizes,
// {risen} "risen" or "fallen" by the sign of b.
struct negative_story {
    int op;
    range a;
    range b;
    range answer;
    story told;
};

// clang-format off
constexpr std::array<negative_story, 12> k_negative_stories = {{
    {0, {-15, 10}, {-15, 15}, {-25, -1},
     {"At 6 am the temperature was {a}°C. By noon it had {risen} by {B} degrees. What was the temperature at noon, "
      "in °C?",
      "Picture a thermometer: start at the first temperature and count up for a rise, down for a fall.",
      "°C|degrees"}},
    {0, {-15, -1}, {1, 20}, {-14, 19},
     {"At midnight the temperature was {a}°C. By noon it had risen by {b} degrees. What was the temperature at "
      "noon, in °C?",
      "Start below zero and count up; you pass 0 on the way if the rise is big enough.", "°C|degrees"}},
    {0, {-60, -5}, {2, 80}, {-58, 75},
     {"Ann's bank account is overdrawn: her balance is -${A}. She pays in ${b}. What is her balance now, in "
      "dollars?",
      "Paying in moves the balance up; a negative balance is money owed to the bank.", "dollars|dollar"}},
    {1, {2, 40}, {3, 60}, {-58, -1},
     {"Ann has ${a} in her bank account and spends ${b} by card. What is her balance now, in dollars?",
      "Spending more than you have takes the balance below zero.", "dollars|dollar"}},
    {0, {-30, -3}, {1, 29}, {-29, -1},
     {"A diver is {A} m below sea level, at {a} m. She swims up {b} m. At what height is she now, in metres?",
      "Heights below sea level are negative; swimming up adds to the height.", "m|metres|metre"}},
    {1, {2, 40}, {-20, -2}, {4, 60},
     {"The top of a cliff is {a} m above sea level and a diver is {B} m below sea level, at {b} m. How many metres "
      "higher than the diver is the top of the cliff?",
      "Find the distance from the diver up to sea level and from sea level up to the top.", "m|metres|metre"}},
    {1, {-3, 12}, {2, 15}, {-5, -1},
     {"A lift is on floor {a} and goes down {b} floors. Floors below the ground floor have negative numbers. "
      "Which floor is it on now?",
      "Count down floor by floor; below the ground floor the numbers are negative.", ""}},
    {1, {-5, 15}, {-15, -1}, {2, 30},
     {"At noon it was {a}°C and at midnight it was {b}°C. By how many degrees did the temperature fall?",
      "The fall is the noon temperature minus the midnight one; subtracting a negative number adds its size.",
      "degrees|degree"}},
    {2, {-6, -1}, {2, 10}, {-60, -2},
     {"The temperature changes by {a}°C every hour. What is the total change after {b} hours, in °C?",
      "The same change happens every hour: multiply, and keep the sign of the change.", "°C|degrees"}},
    {2, {-9, -2}, {-10, -2}, {4, 90},
     {"A submarine dives, so its height changes by {a} m every minute. How many metres higher was it {B} minutes "
      "ago?",
      "Going back in time is a negative number of minutes, and a negative times a negative is positive.",
      "m|metres|metre"}},
    {3, {0, 0}, {2, 6}, {-8, -1},
     {"The temperature fell by {A} degrees in {b} hours, by the same amount each hour. What was the change in "
      "temperature each hour, in °C?",
      "A fall is a negative change; share it equally between the hours.", "°C|degrees"}},
    {3, {0, 0}, {-5, -2}, {2, 10},
     {"A diver swims down, so her height changes by {b} m every minute. How many minutes does it take her to get "
      "from sea level to {a} m?",
      "Ask how many changes of that size make the whole depth.", "minutes|minute"}},
}};
// clang-format on

// Why the sign of a product or a quotient comes out as it does.
std::string sign_rule(int a, int b, int op) {
    const std::string_view what = op == 2 ? "product" : "quotient";
    if ((a < 0) == (b < 0)) return "Both numbers have the same sign, so the " + std::string(what) + " is positive";
    return "The signs differ, so the " + std::string(what) + " is negative";
}

problem negative_numbers(engine& rng, int /*level*/) {
    static constexpr operation_stories hints = {
        "On a number line, start at the first number and move right for a positive number, left for a negative one.",
        "Subtracting a number moves left on the number line; subtracting a negative number moves right.",
        "Multiply the sizes, then decide the sign: the same signs give a positive answer, different signs a "
        "negative one.",
        "Divide the sizes, then decide the sign: the same signs give a positive answer, different signs a negative "
        "one.",
    };
    for (;;) {
        const negative_story& chosen = pick_from(rng, k_negative_stories);
        const int op = chosen.op;
        int a = 0;
        int b = sized(rng, chosen.b);
        int answer = 0;
        if (op == 3) {
            answer = sized(rng, chosen.answer);
            a = b * answer;
        } else {
            a = sized(rng, chosen.a);
            answer = op == 0 ? a + b : op == 1 ? a - b : a * b;
        }
        if (answer < chosen.answer.low || answer > chosen.answer.high) continue;
        const std::string sa = to_string(a);
        const std::string sb = to_string(b);
        const std::string result = to_string(answer);
        const std::string sum = sum_text(signed_operand(a), op, signed_operand(b));
        problem out;
        out.plain = {"What is " + sum + "?", std::string(hints[op]), {}};
        out.word = told(chosen.told, {{"{a}", sa},
                                      {"{b}", sb},
                                      {"{A}", to_string(std::abs(a))},
                                      {"{B}", to_string(std::abs(b))},
                                      {"{risen}", b < 0 ? "fallen" : "risen"}});
        out.story = chosen.told.text;
        out.answer = result;
        out.form = answer_form::signed_whole;
        out.word_setup = step("Write the story as a calculation with signed numbers", sum);
        if (op == 1 && b < 0) {
            out.steps = {step("Subtracting a negative number is adding its size",
                              sum + " = " + sum_text(signed_operand(a), 0, to_string(-b)) + " = " + result)};
        } else if (op >= 2) {
            out.steps = {step(sign_rule(a, b, op), sum + " = " + result)};
        } else {
            out.steps = {step(k_operation_steps[static_cast<std::size_t>(op)], sum + " = " + result)};
        }
        return out;
    }
}

// An order-of-operations story: the shape of its sum (0: a + b × c, 1: (a + b) × c, 2: a × b - d,
// 3: a × (h - c) with h = b + c, 4: a + b × c - d, 5: (boys + girls) ÷ teams, 6: a × b + c × d), told
// with those names as blanks, and the most its answer may count (a bus holds at most 70).
struct operations_story {
    int shape;
    story told;
    int most = 10000;
};

constexpr std::string_view k_brackets_hint =
    "Work out the brackets first, then multiply or divide, then add or subtract.";
constexpr std::string_view k_times_hint = "Multiply before you add or subtract.";

// clang-format off
constexpr std::array<operations_story, 10> k_operations_stories = {{
    {0, {"Tom has {a} marbles and buys {b} bags with {c} marbles in each. How many marbles does he have now?",
         "Find how many marbles are in the bags first, then add the ones he had.", "marbles|marble"}},
    {0, {"A farmer has {a} loose eggs and {b} boxes of {c} eggs. How many eggs does she have?",
         "Find how many eggs are in the boxes first, then add the loose ones.", "eggs|egg"}},
    {1, {"Each of {c} teams has {a} girls and {b} boys. How many children are there altogether?",
         "Find how many children are in one team first.", "children|child"}},
    {2, {"A shop has {a} boxes of {b} apples and sells {d} apples. How many apples are left?",
         "Find how many apples there were first, then take away the ones sold.", "apples|apple"}},
    {2, {"A teacher has {a} packs of {b} pencils and hands out {d} pencils. How many pencils are left?",
         "Find how many pencils there were first, then take away the ones handed out.", "pencils|pencil"}},
    {3, {"{a} friends each have {h} cards and each gives away {c}. How many cards do they have left in total?",
         "Find how many cards one friend has left first.", "cards|card"}},
    {4, {"A bus has {a} passengers. At a stop, {b} groups of {c} people get on and {d} people get off. How many "
         "passengers are on the bus now?",
         "Find how many people get on first, then add and take away from left to right.", "passengers|passenger"},
     70},
    {5, {"{boys} boys and {girls} girls are split into {teams} teams of equal size. How many children are in each "
         "team?",
         "Find how many children there are in all first, then share them out.", "children|child"}},
    {6, {"A gardener plants {a} rows of {b} tulips and {c} rows of {d} daisies. How many flowers does she plant?",
         "Count the tulips and the daisies separately first, then add.", "flowers|flower"}},
    {6, {"Adult tickets cost ${a} and child tickets cost ${c}. How many dollars do {b} adult tickets and {d} child "
         "tickets cost?",
         "Find the cost of the adult tickets and of the child tickets separately first, then add.",
         "dollars|dollar"}},
}};
// clang-format on

problem order_of_operations(engine& rng, int /*level*/) {
    for (;;) {
        const int shape = pick(rng, 0, 6);
        const int a = pick(rng, 2, 12);
        const int b = pick(rng, 2, 12);
        const int c = pick(rng, 2, 12);
        // What is taken away leaves at least two, so that no story speaks of "1 apples".
        const int d = pick(rng, 2, shape == 2 ? std::min(12, a * b - 2) : std::min(12, a + b * c - 2));
        const std::string sa = to_string(a);
        const std::string sb = to_string(b);
        const std::string sc = to_string(c);
        const std::string sd = to_string(d);
        // (boys + girls) ÷ teams, with a sum that splits evenly.
        const int teams = pick(rng, 2, 6);
        const int size = pick(rng, 3, 8);
        const int boys = pick(rng, 2, teams * size - 2);
        problem out;
        std::string_view hint = k_times_hint;
        int answer = 0;
        switch (shape) {
            case 0:
                answer = a + b * c;
                out.plain.question = "What is " + sa + " + " + sb + " × " + sc + "?";
                out.steps = {
                    step("Multiply first", sa + " + " + sb + " × " + sc + " = " + sa + " + " + to_string(b * c)),
                    step("Then add", sa + " + " + to_string(b * c) + " = " + to_string(answer))};
                break;
            case 1:
                answer = (a + b) * c;
                hint = k_brackets_hint;
                out.plain.question = "What is (" + sa + " + " + sb + ") × " + sc + "?";
                out.steps = {step("Work out the brackets first",
                                  "(" + sa + " + " + sb + ") × " + sc + " = " + to_string(a + b) + " × " + sc),
                             step("Then multiply", to_string(a + b) + " × " + sc + " = " + to_string(answer))};
                break;
            case 2:
                answer = a * b - d;
                out.plain.question = "What is " + sa + " × " + sb + " - " + sd + "?";
                out.steps = {
                    step("Multiply first", sa + " × " + sb + " - " + sd + " = " + to_string(a * b) + " - " + sd),
                    step("Then subtract", to_string(a * b) + " - " + sd + " = " + to_string(answer))};
                break;
            case 3: {
                answer = a * b;
                hint = k_brackets_hint;
                const std::string sh = to_string(b + c);
                out.plain.question = "What is " + sa + " × (" + sh + " - " + sc + ")?";
                out.steps = {
                    step("Work out the brackets first", sa + " × (" + sh + " - " + sc + ") = " + sa + " × " + sb),
                    step("Then multiply", sa + " × " + sb + " = " + to_string(answer))};
                break;
            }
            case 4:
                answer = a + b * c - d;
                out.plain.question = "What is " + sa + " + " + sb + " × " + sc + " - " + sd + "?";
                out.steps = {step("Multiply first", sa + " + " + sb + " × " + sc + " - " + sd + " = " + sa + " + " +
                                                        to_string(b * c) + " - " + sd),
                             step("Then add and subtract from left to right",
                                  sa + " + " + to_string(b * c) + " - " + sd + " = " + to_string(answer))};
                break;
            case 5: {
                answer = size;
                hint = k_brackets_hint;
                const std::string sboys = to_string(boys);
                const std::string sgirls = to_string(teams * size - boys);
                const std::string st = to_string(teams);
                out.plain.question = "What is (" + sboys + " + " + sgirls + ") ÷ " + st + "?";
                out.steps = {step("Work out the brackets first", "(" + sboys + " + " + sgirls + ") ÷ " + st + " = " +
                                                                     to_string(teams * size) + " ÷ " + st),
                             step("Then divide", to_string(teams * size) + " ÷ " + st + " = " + to_string(answer))};
                break;
            }
            default:
                answer = a * b + c * d;
                out.plain.question = "What is " + sa + " × " + sb + " + " + sc + " × " + sd + "?";
                out.steps = {step("Do both multiplications first", sa + " × " + sb + " + " + sc + " × " + sd + " = " +
                                                                       to_string(a * b) + " + " + to_string(c * d)),
                             step("Then add", to_string(a * b) + " + " + to_string(c * d) + " = " + to_string(answer))};
                break;
        }
        std::vector<const operations_story*> fitting;
        for (const auto& s : k_operations_stories) {
            // The bus holds its passengers at every moment, also before some get off.
            if (s.shape == shape && a + b * c <= s.most && answer <= s.most) fitting.push_back(&s);
        }
        if (fitting.empty()) continue;
        const operations_story& chosen = *pick_one(rng, std::span<const operations_story* const>(fitting));
        out.plain.hint = std::string(hint);
        out.word = told(chosen.told, {{"{a}", sa},
                                      {"{b}", sb},
                                      {"{c}", sc},
                                      {"{d}", sd},
                                      {"{h}", to_string(b + c)},
                                      {"{boys}", to_string(boys)},
                                      {"{girls}", to_string(teams * size - boys)},
                                      {"{teams}", to_string(teams)}});
        out.story = chosen.told.text;
        out.answer = to_string(answer);
        return out;
    }
}

// The working of a share: the parts added, one part, then the share asked for.
std::vector<std::string> share_steps(const std::vector<int>& parts, int total, int which) {
    std::string sum;
    int size = 0;
    for (const int part : parts) {
        sum += (sum.empty() ? "" : " + ") + to_string(part);
        size += part;
    }
    const int one = total / size;
    const std::string part = to_string(parts[static_cast<std::size_t>(which)]);
    return {step("Add the parts of the ratio", sum + " = " + to_string(size)),
            step("Divide the total by the number of parts to find one part",
                 to_string(total) + " ÷ " + to_string(size) + " = " + to_string(one)),
            step("The share asked for is " + part + " parts",
                 part + " × " + to_string(one) + " = " + to_string(one * parts[static_cast<std::size_t>(which)]))};
}

// A ratio story: the shape of its question (0: share in m:n and give one share, 1: simplify a:b,
// 2: given the first amount find the second, 3: share in m:n:r and give the largest share), told
// with {t} the total, {m}, {n}, {r} the ratio's parts, {first} and {second} the two amounts and
// {who} the share asked for ({who1}/{who2} name the two sides). `most` bounds the amounts together
// (a class of at most 35) and `fewest` from below; `scale` multiplies them (millilitres come in tens); `smaller_first`
// keeps a recipe's sugar below its flour.
struct ratio_story {
    int shape;
    story told;
    std::array<std::string_view, 2> sides = {"", ""};
    int most = 1000;
    int scale = 1;
    bool smaller_first = false;
    int fewest = 0;  // the least the amounts make together (a class of at least 15)
};

constexpr std::string_view k_share_hint = "Add the parts of the ratio to find how many equal parts there are in all.";

// clang-format off
constexpr std::array<ratio_story, 9> k_ratio_stories = {{
    {0, {"Ann and Ben share {t} sweets in the ratio {m}:{n}. How many sweets does {who} get?", k_share_hint,
         "sweets|sweet"},
     {"Ann", "Ben"}},
    {0, {"Blue and yellow paint are mixed in the ratio {m}:{n} to make {t} litres of green paint. How many litres "
         "of {who} paint are used?",
         k_share_hint, "litres|litre"},
     {"blue", "yellow"}, 60},
    {1, {"A recipe uses {first} g of sugar for every {second} g of flour. What is the ratio of sugar to flour in "
         "its simplest form?",
         "Find the largest number that divides both amounts, and divide both by it.", ""},
     {"", ""}, 1100, 10, true},
    {1, {"A class has {first} boys and {second} girls. What is the ratio of boys to girls in its simplest form?",
         "Find the largest number that divides both numbers, and divide both by it.", ""},
     {"", ""}, 35, 1, false, 15},
    {1, {"A car park holds {first} cars and {second} vans. What is the ratio of cars to vans in its simplest form?",
         "Find the largest number that divides both numbers, and divide both by it.", ""}},
    {2, {"In a class the ratio of boys to girls is {m}:{n}. There are {first} boys. How many girls are there?",
         "Find the size of one part of the ratio first.", "girls|girl"},
     {"", ""}, 35, 1, false, 15},
    {2, {"Orange squash is mixed with water in the ratio {m}:{n}. How many millilitres of water go with {first} ml "
         "of squash?",
         "Find how many millilitres one part of the ratio is first.", "ml|millilitres|millilitre"},
     {"", ""}, 1000, 10},
    {3, {"Three friends share {t} stickers in the ratio {m}:{n}:{r}. How many stickers does the friend with the "
         "largest share get?",
         k_share_hint, "stickers|sticker"}},
    {3, {"Three children share {t} marbles in the ratio {m}:{n}:{r}. How many marbles does the child with the "
         "largest share get?",
         k_share_hint, "marbles|marble"}},
}};
// clang-format on

problem ratios(engine& rng, int /*level*/) {
    for (;;) {
        const ratio_story& chosen = pick_from(rng, k_ratio_stories);
        const int m = pick(rng, 1, 9);
        const int n = pick(rng, 1, 9);
        const int r = chosen.shape == 3 ? pick(rng, 1, 9) : 0;
        const int k = pick(rng, 2, 12) * chosen.scale;
        if (std::gcd(m, n) != 1 || m == n) continue;
        if (chosen.shape == 3 && (std::gcd(std::gcd(m, n), r) != 1 || r == m || r == n)) continue;
        const int together = k * (m + n + r);
        if (together > chosen.most || together < chosen.fewest || (chosen.smaller_first && m >= n)) continue;
        const std::string sm = to_string(m);
        const std::string sn = to_string(n);
        const std::string ratio = sm + ":" + sn;
        const bool second = pick(rng, 0, 1) == 0;
        const std::string first_amount = to_string(k * m);
        const std::string second_amount = to_string(k * n);
        const std::string total = to_string(k * (m + n + r));
        problem out;
        std::string hint(chosen.told.hint);
        switch (chosen.shape) {
            case 0:
                out.plain.question = "Share " + total + " in the ratio " + ratio + ". How big is the " +
                                     (second ? "second" : "first") + " share?";
                out.answer = to_string(k * (second ? n : m));
                out.steps = share_steps({m, n}, k * (m + n), second ? 1 : 0);
                break;
            case 1:
                if (ratio == "2:3") continue;
                out.plain.question = "Simplify the ratio " + first_amount + ":" + second_amount + ".";
                out.answer = ratio;
                out.form = answer_form::ratio;
                out.steps = {step("Divide both parts by their highest common factor, " + to_string(k),
                                  first_amount + ":" + second_amount + " = " + ratio)};
                break;
            case 2:
                out.plain.question = "If a:b = " + ratio + " and a = " + first_amount + ", what is b?";
                out.answer = second_amount;
                out.steps = {
                    step("The first amount is " + sm + " parts, so one part is",
                         first_amount + " ÷ " + sm + " = " + to_string(k)),
                    step("The second amount is " + sn + " parts", sn + " × " + to_string(k) + " = " + out.answer)};
                break;
            default: {
                const int largest = std::max({m, n, r});
                out.plain.question = "Share " + total + " in the ratio " + ratio + ":" + to_string(r) +
                                     ". How big is the largest share?";
                out.answer = to_string(k * largest);
                out.steps = share_steps({m, n, r}, k * (m + n + r), largest == m ? 0 : largest == n ? 1 : 2);
                break;
            }
        }
        out.plain.hint = hint;
        out.word = told(chosen.told, {{"{t}", total},
                                      {"{m}", sm},
                                      {"{n}", sn},
                                      {"{r}", to_string(r)},
                                      {"{first}", first_amount},
                                      {"{second}", second_amount},
                                      {"{who}", chosen.sides[second ? 1 : 0]}});
        out.story = chosen.told.text;
        return out;
    }
}

// A topic draws one problem at a time; `level` is drawn once per set (Arithmetic keeps one
// difficulty level in a set, the other topics mix theirs within each set).
struct topic {
    std::string name;
    problem (*make)(engine&, int level);
};

const std::vector<topic>& topics() {
    static const std::vector<topic> all = {
        {"Arithmetic", arithmetic},
        {"Fractions", fractions},
        {"Percentages", percentages},
        {"Powers", powers},
        {"Linear Equations", linear_equations},
        {"Negative Numbers", negative_numbers},
        {"Order of Operations", order_of_operations},
        {"Ratios", ratios},
    };
    return all;
}

// Each topic has far more than the 50 problems a request may ask for (the smallest, Powers, has 63),
// so a repeat is drawn again; the bound only guarantees an end.
constexpr int k_max_draws_per_question = 10000;

// A set tells each story at most twice in every run of five questions (the app's assessment).
constexpr std::size_t k_story_window = 5;
constexpr int k_most_tellings = 2;

// Whether `text` holds `word` with no letter or digit right before or after it.
bool contains_word(std::string_view text, std::string_view word) {
    const auto is_word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        const bool starts = at == 0 || !is_word_char(text[at - 1]);
        const auto end = at + word.size();
        if (starts && (end == text.size() || !is_word_char(text[end]))) return true;
    }
    return false;
}

// The record of one problem in one style: the closing sentence, the hint, the worked solution
// ending in "Answer: …" and the key.
question_pair record_of(problem drawn, question_style style) {
    const bool word = style == question_style::word;
    telling& told = word ? drawn.word : drawn.plain;
    const form_rule& rule = rule_of(drawn.form);
    question_pair out;
    out.question = std::move(told.question) + std::string(rule.sentence);
    out.answer = drawn.answer;
    // A hint that names the answer would give it away; the plain advice of the form is said instead.
    out.hint = contains_word(told.hint, drawn.answer) ? "Work it out one step at a time, and check each step."
                                                      : std::move(told.hint);
    if (word && !drawn.word_setup.empty()) out.solution.push_back(std::move(drawn.word_setup));
    for (auto& s : drawn.steps) out.solution.push_back(std::move(s));
    std::string stated = drawn.answer;
    if (drawn.form == answer_form::money) {
        stated = "$" + drawn.answer;
    } else if (!told.unit_words.empty()) {
        stated += " " + told.unit_words.front();
    } else if (drawn.equation) {
        stated = "x = " + drawn.answer;
    }
    out.solution.push_back("Answer: " + stated + ".");
    out.key = {.kind = std::string(rule.kind),
               .value = std::move(drawn.answer),
               .lowest_terms = rule.lowest_terms,
               .places = rule.places,
               .units = std::move(told.unit_words),
               .variable = drawn.equation ? "x" : ""};
    return out;
}

}  // namespace

const std::vector<std::string>& topic_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const auto& t : topics()) out.push_back(t.name);
        return out;
    }();
    return names;
}

std::optional<std::vector<question_pair>> generate_questions(std::string_view topic_name, std::size_t amount,
                                                             question_style style, std::mt19937_64& rng) {
    for (const auto& t : topics()) {
        if (t.name != topic_name) continue;
        std::vector<question_pair> out;
        out.reserve(amount);
        // Repeats are judged on the plain text, so both styles drop the same draws.
        std::unordered_set<std::string> seen;
        // Stories told in the current five questions: no story is told more than twice in them.
        std::map<std::string_view, int> told_in_five;
        const int level = pick(rng, 0, 2);
        for (std::size_t i = 0; i < amount; ++i) {
            if (i % k_story_window == 0) told_in_five.clear();
            const auto fits = [&](const problem& p) {
                return !seen.contains(p.plain.question) && told_in_five[p.story] < k_most_tellings;
            };
            problem drawn = t.make(rng, level);
            for (int draw = 1; draw < k_max_draws_per_question && !fits(drawn); ++draw) drawn = t.make(rng, level);
            seen.insert(drawn.plain.question);
            ++told_in_five[drawn.story];
            out.push_back(record_of(std::move(drawn), style));
        }
        return out;
    }
    return std::nullopt;
}

}  // namespace quorvix::server
