/*
 * Draws school maths problems from a random engine and turns them into questions with a hint, a
 * worked solution and an answer key. generate_questions looks up the topic's maker, calls it again
 * while the plain question is a repeat, and hands the problem to record_of, which picks the plain
 * or the word telling. Makers calculate in integers and build both tellings from the same draws.
 * The engine belongs to the caller and moves on with each draw, so adding, dropping or reordering
 * a draw changes what a given engine state yields.
 */
#include "generators.hpp"

#include "blanks.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <unordered_set>
#include <utility>

namespace quorvix::server {

namespace {

using std::to_string;
using engine = std::mt19937_64;

// The form of an answer: the sentence that ends the question (the app compares typed text with the
// answer exactly, so each question says which form to type; examples are never the answer itself,
// draws that would give the example are made again) and the answer key's kind.
enum class answer_form { whole, signed_whole, fraction, money, one_decimal, percent, ratio };

// What record_of adds for a form. `sentence` begins with a space because it is appended directly
// to the question; `places` is set only for the rounded decimal.
struct form_rule {
    std::string_view sentence;
    std::string_view kind;
    bool lowest_terms = false;
    std::optional<int> places;
};

// The enum's value is the index, so the rows must stay in the order of answer_form: money is value
// 3 and finds the fourth row. A new form needs its row at the same position and a larger array.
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
    // A reference into a static table, valid for the rest of the program.
    return rules[static_cast<std::size_t>(form)];
}

// Unit words a word problem counts or measures in, plural first: the worked solution names the
// first, the answer key lists them all.
using units = std::vector<std::string>;

// One rendering of a problem: the question without its closing sentence, the hint and the units.
struct telling {
    std::string question;
    std::string hint;
    // Empty when the answer is a bare number; record_of then states it without a unit.
    units unit_words;
};

// One drawn problem in both renderings. The draws never depend on the style, so /generate and
// /generate_word with the same engine state carry the same maths and the same answer.
struct problem {
    // Its question also serves generate_questions as the mark by which repeats are recognised, in
    // both styles.
    telling plain;
    telling word;
    // The exact text expected from the student, already in the form that `form` asks for: "5/12",
    // "40.00" or "-3".
    std::string answer;
    answer_form form = answer_form::whole;
    // The working, shared by both styles; a word problem may first set up its sum from the story.
    std::string word_setup;
    // Finished sentences in the order they are read; record_of adds the closing "Answer: …" line
    // itself.
    std::vector<std::string> steps;
    // Equations name their unknown, so "x = 4" counts as the answer 4.
    bool equation = false;
};

// Both ends can be drawn. The distribution requires low <= high, so callers with calculated bounds
// must make sure the range is not empty.
int pick(engine& rng, int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }

// Draws an index from 0 to N - 1 with equal chances, so N must be at least 1. The result refers
// into `items`; the callers here pass static tables.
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

// Prints the two numbers as given, without reducing them: the working of a sum needs to show 10/24
// before it becomes 5/12.
std::string fraction_text(std::int64_t numerator, std::int64_t denominator) {
    return to_string(numerator) + "/" + to_string(denominator);
}

// `cents` as dollars with exactly two decimals: 31650 -> "316.50", 4000 -> "40.00".
std::string money_text(std::int64_t cents) {
    // A rest below 10 needs its leading zero: 4005 splits into 40 and 5 and gives "40.05". Expects
    // cents >= 0, because % keeps a minus sign and it would land behind the point.
    const auto rest = cents % 100;
    return to_string(cents / 100) + "." + (rest < 10 ? "0" : "") + to_string(rest);
}

// `tenths` with exactly one decimal: 56 -> "5.6".
std::string one_decimal_text(std::int64_t tenths) { return to_string(tenths / 10) + "." + to_string(tenths % 10); }

// `hundredths` with exactly two decimals, dropping neither zero: 444 -> "4.44".
std::string two_decimal_text(std::int64_t hundredths) { return money_text(hundredths); }

// The four operations in the order the topics number them: 0 add, 1 subtract, 2 multiply, 3 divide.
using operation_stories = std::array<std::string_view, 4>;
// Strings and not single characters, because × and ÷ take more than one byte in UTF-8.
constexpr std::array<const char*, 4> k_symbols = {"+", "-", "×", "÷"};

// "a + b", "a × b", ... for operation `op`.
std::string sum_text(const std::string& a, int op, const std::string& b) {
    return a + " " + k_symbols[static_cast<std::size_t>(op)] + " " + b;
}

// "What is a + b?" for operation `op`.
std::string what_is(const std::string& a, int op, const std::string& b) { return "What is " + sum_text(a, op, b) + "?"; }

// `story` told with its operands: each "{a}" becomes `a` and each "{b}" becomes `b`.
std::string tell(std::string_view story, const std::string& a, const std::string& b) {
    // The blanks only view `a` and `b`, which outlive the call. A story may name its operands in
    // either order, as the pencils do with {b} before {a}, and a filled-in value is not searched
    // for blanks again.
    const std::array<blank, 2> operands = {{{"{a}", a}, {"{b}", b}}};
    return fill_blanks(story, operands);
}

// What the working of a sum names: "Add", "Subtract", ...
constexpr std::array<std::string_view, 4> k_operation_steps = {"Add", "Subtract", "Multiply", "Divide"};

// The working of one operation: "Add: 34 + 12 = 46."
std::string operation_step(const std::string& a, int op, const std::string& b, const std::string& result) {
    return step(k_operation_steps[static_cast<std::size_t>(op)], sum_text(a, op, b) + " = " + result);
}

// Draws the operation and one of three levels, where the level picks the row of the range tables.
// The operands are chosen so that the answer is a positive whole number for each operation.
problem arithmetic(engine& rng) {
    const int op = pick(rng, 0, 3);
    const int level = pick(rng, 0, 2);
    int a = 0;
    int b = 0;
    int answer = 0;
    switch (op) {
        case 0: {
            static constexpr std::array<std::pair<int, int>, 3> ranges = {{{2, 50}, {20, 500}, {100, 9999}}};
            a = pick(rng, ranges[level].first, ranges[level].second);
            b = pick(rng, ranges[level].first, ranges[level].second);
            answer = a + b;
            break;
        }
        case 1: {
            static constexpr std::array<std::pair<int, int>, 3> ranges = {{{10, 60}, {100, 999}, {1000, 9999}}};
            a = pick(rng, ranges[level].first, ranges[level].second);
            // The upper end a - 1 keeps the answer at 1 or more. The range is never empty: the
            // smallest a is 10 at level 0 and 1000 at level 2, where b starts at 100.
            b = pick(rng, level == 2 ? 100 : 2, a - 1);  // something is always left
            answer = a - b;
            break;
        }
        case 2: {
            // One table for each factor, read with the same level: at level 1 the products run
            // from 2 × 11 = 22 to 12 × 25 = 300.
            static constexpr std::array<std::pair<int, int>, 3> first = {{{2, 10}, {2, 12}, {12, 99}}};
            static constexpr std::array<std::pair<int, int>, 3> second = {{{2, 10}, {11, 25}, {11, 30}}};
            a = pick(rng, first[level].first, first[level].second);
            b = pick(rng, second[level].first, second[level].second);
            answer = a * b;
            break;
        }
        default: {
            // Division is built backwards: divisor and quotient are drawn and the dividend is
            // their product, so nothing is left over. With b = 12 and answer = 25, a becomes 300.
            static constexpr std::array<std::pair<int, int>, 3> divisors = {{{2, 10}, {2, 12}, {11, 25}}};
            static constexpr std::array<std::pair<int, int>, 3> quotients = {{{2, 10}, {11, 25}, {11, 40}}};
            b = pick(rng, divisors[level].first, divisors[level].second);
            answer = pick(rng, quotients[level].first, quotients[level].second);
            a = b * answer;
            break;
        }
    }
    // Indexed by `op`, like the hints and the unit words below, so the rows of all three tables
    // must keep the order add, subtract, multiply, divide.
    static constexpr operation_stories stories = {
        "Mia has {a} stickers and is given {b} more. How many stickers does she have now?",
        "A library had {a} books and lent out {b} of them. How many books are left?",
        "A box holds {b} pencils. How many pencils are in {a} boxes?",
        "{a} sweets are shared equally among {b} children. How many sweets does each child get?",
    };
    static constexpr operation_stories hints = {
        "Add the ones first, then the tens, and carry when a column makes ten or more.",
        "Take the second number from the first, column by column; borrow when a column is too small.",
        "Multiply the tens and the ones of the larger number separately, then add the two results.",
        "Ask yourself which number times the divisor makes the first number.",
    };
    // The plural stands first because record_of prints the first word after the answer.
    static constexpr std::array<std::array<std::string_view, 2>, 4> story_units = {{
        {"stickers", "sticker"}, {"books", "book"}, {"pencils", "pencil"}, {"sweets", "sweet"}}};
    const std::string sa = to_string(a);
    const std::string sb = to_string(b);
    const std::string result = to_string(answer);
    problem out;
    // The plain question counts nothing, so it carries no units.
    out.plain = {what_is(sa, op, sb), std::string(hints[op]), {}};
    out.word = {tell(stories[op], sa, sb), std::string(hints[op]),
                {std::string(story_units[op][0]), std::string(story_units[op][1])}};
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
    // For 1/4 + 1/6 the common denominator is lcm(4, 6) = 12, so x = 1 × 3 = 3, y = 1 × 2 = 2 and
    // the sum is 5/12.
    if (op <= 1) {
        d = std::lcm(ad, bd);
        const std::int64_t x = an * (d / ad);
        const std::int64_t y = bn * (d / bd);
        n = op == 0 ? x + y : x - y;
        // With equal denominators there is nothing to rewrite, and the step would repeat its own
        // left side.
        if (ad != bd) {
            steps.push_back(step("Write both fractions over the common denominator " + to_string(d),
                                 sum_text(a, op, b) + " = " + sum_text(fraction_text(x, d), op, fraction_text(y, d))));
        }
        steps.push_back(step(op == 0 ? "Add the numerators and keep the denominator"
                                     : "Subtract the numerators and keep the denominator",
                             sum_text(fraction_text(x, d), op, fraction_text(y, d)) + " = " + fraction_text(n, d)));
    } else {
        std::string left = a;
        std::int64_t cn = bn;
        std::int64_t cd = bd;
        // Division goes on as a multiplication by the upturned second fraction: 2/3 ÷ 1/4 sets cn
        // = 4 and cd = 1 and ends at 8/3. A plain multiplication keeps bn and bd.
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
    // Appears only when the result can still be reduced: 3/8 + 1/8 = 4/8 has g = 4 and is
    // simplified to 1/2. Otherwise the step before it already shows the answer.
    if (const auto g = std::gcd(n, d); g > 1) {
        steps.push_back(step("Simplify by dividing the top and the bottom by " + to_string(g),
                             fraction_text(n, d) + " = " + fraction_text(n / g, d / g)));
    }
    return steps;
}

// Draws whole problems until one has a usable answer. Each rejection starts again from the
// operation, so nothing of a rejected draw is carried over.
problem fractions(engine& rng) {
    for (;;) {
        const int op = pick(rng, 0, 3);
        std::int64_t ad = pick(rng, 2, 12);
        // The numerator stays below the denominator, so the operands are proper fractions; the
        // answer may still be above 1.
        std::int64_t an = pick(rng, 1, static_cast<int>(ad) - 1);
        // A third of the sums and differences share a denominator: the first step of the topic.
        const bool same_denominator = op <= 1 && pick(rng, 0, 2) == 0;
        // A divisor is told as a time in hours, so its denominator makes whole minutes (1/4 hour, not 3/7).
        static constexpr std::array<int, 7> minute_denominators = {2, 3, 4, 5, 6, 10, 12};
        // Only the branch taken makes a draw. A shared denominator holds for the fractions as
        // drawn: reducing them below can still part them, as 2/8 and 3/8 become 1/4 and 3/8.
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
            // The sizes are compared by cross-multiplying, without rounding: 1/3 and 1/2 give 2 <
            // 3, so the question becomes 1/2 - 1/3. Numerator and denominator must be swapped
            // together, or the two fractions would mix.
            std::swap(an, bn);
            std::swap(ad, bd);
        }
        std::int64_t n = 0;
        std::int64_t d = 0;
        // The plain product of the denominators serves here, so n/d need not be in lowest terms:
        // 1/4 + 1/6 gives 10/24. The division by `divisor` below makes it 5/12.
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
        // A zero comes from taking a fraction from its equal. A divisor equal to d means that d
        // divides n, so the value is whole: 1/2 + 1/2 gives 4/4.
        if (n == 0 || divisor == d) continue;  // a question asking for a fraction has a fraction as answer
        const std::string answer = fraction_text(n / divisor, d / divisor);
        // Both are the examples in the closing sentence of the fraction form, which would then
        // print the answer.
        if (answer == "3/4" || answer == "7/4") continue;
        const std::string a = fraction_text(an, ad);
        const std::string b = fraction_text(bn, bd);
        static constexpr operation_stories stories = {
            "A jug holds {a} litre of juice and another {b} litre is poured in. How many litres are in the jug now?",
            "A ribbon is {a} metre long and {b} metre is cut off. How many metres are left?",
            "A recipe needs {a} cup of sugar. How many cups of sugar are needed for {b} of the recipe?",
            "A snail crawls {a} metre in {b} hour. How many metres does it crawl in one hour at the same speed?",
        };
        static constexpr operation_stories hints = {
            "Write both fractions with the same denominator, then add the numerators.",
            "Write both fractions with the same denominator, then subtract the numerators.",
            "Multiply the numerators together and the denominators together, then simplify.",
            "Turn the second fraction upside down and multiply.",
        };
        static constexpr std::array<std::array<std::string_view, 2>, 4> story_units = {
            {{"litres", "litre"}, {"metres", "metre"}, {"cups", "cup"}, {"metres", "metre"}}};
        problem out;
        out.plain = {what_is(a, op, b), std::string(hints[op]), {}};
        out.word = {tell(stories[op], a, b), std::string(hints[op]),
                    {std::string(story_units[op][0]), std::string(story_units[op][1])}};
        out.answer = answer;
        out.form = answer_form::fraction;
        // Takes the reduced and perhaps swapped operands that the question shows. The steps
        // calculate the result a second time, by way of the least common denominator, and must end
        // at the same fraction as `answer`.
        out.steps = fraction_steps(an, ad, op, bn, bd);
        return out;
    }
}

// "p% of $b = p × b ÷ 100 = $result", with `sign` ("$") before the amounts and `unit` (" kg") after them.
std::string percent_working(const std::string& p, const std::string& base, const std::string& result,
                            std::string_view sign = "", std::string_view unit = "") {
    const std::string s(sign);
    const std::string u(unit);
    // The sign and the unit stand only at the amounts, not in the middle product: "15% of $40 = 15
    // × 40 ÷ 100 = $6.00".
    return p + "% of " + s + base + u + " = " + p + " × " + base + " ÷ 100 = " + s + result + u;
}

problem percentages(engine& rng) {
    constexpr std::string_view percent_hint = "Per cent means out of 100: find 1% by dividing by 100, then multiply.";
    for (;;) {
        // Four shapes with equal chances before redraws: an amount of money, a count of people, a
        // measure to be rounded, and a score whose percentage is asked for.
        const int shape = pick(rng, 0, 3);
        problem out;
        if (shape == 0) {
            // Money: a discount or a tip on a whole-dollar amount, in cents exactly.
            static constexpr std::array<int, 9> discounts = {5, 10, 15, 20, 25, 30, 35, 40, 50};
            static constexpr std::array<int, 5> tips = {10, 12, 15, 18, 20};
            const bool tip = pick(rng, 0, 1) == 1;
            const int percent = tip ? pick_from(rng, tips) : pick_from(rng, discounts);
            const int price = tip ? pick(rng, 12, 240) : pick(rng, 10, 500);
            // A percentage of whole dollars is a whole number of cents, so the product needs no
            // division or rounding: 15 × 40 = 600 cents is "6.00".
            const std::string answer = money_text(std::int64_t{percent} * price);
            // The money form's closing sentence uses 12.50 as its example, so 10% of $125 is drawn
            // again.
            if (answer == "12.50") continue;
            const std::string p = to_string(percent);
            const std::string b = to_string(price);
            const std::string word =
                tip ? "A restaurant bill is $" + b + " and a tip of " + p + "% is added. How many dollars is the tip?"
                    : "A jacket costs $" + b + " and is reduced by " + p +
                          "% in a sale. How many dollars is the discount?";
            out.plain = {"What is " + p + "% of $" + b + "?", std::string(percent_hint), {}};
            out.word = {word, std::string(percent_hint), {"dollars", "dollar"}};
            out.answer = answer;
            out.form = answer_form::money;
            out.steps = {step("Work out the percentage of the amount", percent_working(p, b, answer, "$"))};
            return out;
        }
        if (shape == 1) {
            // A count of people: the base is a multiple of what makes the share whole.
            static constexpr std::array<int, 13> percents = {5, 10, 15, 20, 25, 30, 40, 45, 50, 60, 70, 75, 80};
            const int percent = pick_from(rng, percents);
            // The smallest base for which the share is whole: 45% has gcd(45, 100) = 5, so the
            // step is 20, and 45% of 20 is 9. Multiples of the step stay whole.
            const int step_size = 100 / std::gcd(percent, 100);
            // Draws how many steps to take. The lower bound is rounded up so that the base is at
            // least 20, and the upper one is rounded down so that it is at most 600: a step of 20
            // is taken 1 to 30 times.
            const int base = step_size * pick(rng, (20 + step_size - 1) / step_size, 600 / step_size);
            const std::string p = to_string(percent);
            const std::string b = to_string(base);
            // The integer division is exact, because the base is a multiple of step_size.
            const std::string answer = to_string(percent * base / 100);
            out.plain = {"What is " + p + "% of " + b + "?", std::string(percent_hint), {}};
            out.word = {"A school has " + b + " pupils and " + p +
                            "% of them walk to school. How many pupils walk to school?",
                        std::string(percent_hint),
                        {"pupils", "pupil"}};
            out.answer = answer;
            out.steps = {step("Work out the percentage of the number", percent_working(p, b, answer))};
            return out;
        }
        if (shape == 2) {
            // A measure, rounded half up to tenths; draws whose rounding ends in .0 are made again so
            // that the one-decimal answer never looks like a whole number.
            const int percent = pick(rng, 3, 95);
            const int base = pick(rng, 10, 400);
            // A percentage times a whole base counts hundredths: 37% of 12 kg is 444, which stands
            // for 4.44 kg.
            const std::int64_t hundredths = std::int64_t{percent} * base;
            // Adding 5 before the division rounds half up: 444 gives 449 / 10 = 44, so 4.4, while
            // 445 gives 45, so 4.5.
            const std::int64_t tenths = (hundredths + 5) / 10;
            // The first test catches whole results, the second those that rounding makes whole:
            // 398 becomes 40 tenths, which would read "4.0".
            if (hundredths % 100 == 0 || tenths % 10 == 0) continue;
            const std::string p = to_string(percent);
            const std::string b = to_string(base);
            const std::string exact = two_decimal_text(hundredths);
            out.plain = {"What is " + p + "% of " + b + " kg?", std::string(percent_hint), {"kg"}};
            out.word = {"A sack holds " + b + " kg of rice and " + p +
                            "% of it is sold. How many kilograms of rice are sold?",
                        std::string(percent_hint),
                        {"kg", "kilograms", "kilogram"}};
            out.answer = one_decimal_text(tenths);
            out.form = answer_form::one_decimal;
            // Shows the unrounded value first and rounds it in a step of its own, so the student
            // sees where 4.44 turns into 4.4.
            out.steps = {step("Work out the percentage of the amount", percent_working(p, b, exact, "", " kg")),
                         step("Round to one decimal place", exact + " ≈ " + out.answer)};
            return out;
        }
        // A score as a percentage: the total is a multiple of what makes the percentage whole.
        static constexpr std::array<int, 18> scores = {5,  10, 15, 20, 25, 30, 35, 40, 45,
                                                       55, 60, 65, 70, 75, 80, 85, 90, 95};
        const int percent = pick_from(rng, scores);
        const int step_size = 100 / std::gcd(percent, 100);
        // Built as in the count above, with totals from 10 to 80. For 35% the step is 20, so the
        // total is 20, 40, 60 or 80, and a total of 20 gives a score of 7.
        const int total = step_size * pick(rng, (10 + step_size - 1) / step_size, 80 / step_size);
        const int score = total * percent / 100;
        const std::string s = to_string(score);
        const std::string t = to_string(total);
        constexpr std::string_view score_hint = "Write the part as a fraction of the whole, then multiply by 100.";
        out.plain = {"What percentage of " + t + " is " + s + "?", std::string(score_hint), {}};
        out.word = {"Sam got " + s + " out of " + t +
                        " questions right in a quiz. What percentage of the questions did he get right?",
                    std::string(score_hint),
                    {}};
        // The percentage that was drawn is the answer itself; the score was derived from it, so
        // the working leads back to it exactly.
        out.answer = to_string(percent);
        out.form = answer_form::percent;
        out.steps = {step("Divide the part by the whole and multiply by 100", s + " ÷ " + t + " × 100 = " + out.answer)};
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
    // Built once, on the first call, and then shared; callers only read it. The largest value in
    // the pools is 10 to the power 6.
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
    // The first factor is written here, so the loop starts at 1 and adds the other exponent - 1
    // factors: 2 to the power 3 reads 2 × 2 × 2.
    const std::string b = to_string(base);
    std::string out = b + "<sup>" + to_string(exponent) + "</sup> = " + b;
    for (int i = 1; i < exponent; ++i) out += " × " + b;
    return out + " = " + to_string(value);
}

problem powers(engine& rng) {
    // The pool is drawn before the entry. The pools differ in size, so moving a power to another
    // pool also changes how often it comes up.
    const auto& pool = power_pools()[static_cast<std::size_t>(pick(rng, 0, 2))];
    const auto [base, exponent] = pool[static_cast<std::size_t>(pick(rng, 0, static_cast<int>(pool.size()) - 1))];
    // Integer multiplication keeps the value exact, which std::pow does not promise.
    std::int64_t value = 1;
    for (int i = 0; i < exponent; ++i) value *= base;
    const std::string b = to_string(base);
    const std::string e = to_string(exponent);
    const std::string hint = "The small raised number says how many copies of the base to multiply together.";
    problem out;
    out.plain = {"What is " + b + "<sup>" + e + "</sup>?", hint, {}};
    // The story follows the exponent: an area for 2, a volume for 3, and repeated multiplication
    // for the rest, which have no everyday shape.
    if (exponent == 2) {
        out.word = {"A square tile has sides " + b + " cm long. What is its area in square centimetres?",
                    "The area of a square is its side times itself.",
                    {"square centimetres", "cm²"}};
    } else if (exponent == 3) {
        out.word = {"A cube has edges " + b + " cm long. What is its volume in cubic centimetres?",
                    "The volume of a cube is its edge times itself, times itself again.",
                    {"cubic centimetres", "cm³"}};
    } else {
        // Starting from 1, each run adds one factor, so base 2 and 5 runs show 32.
        out.word = {"A machine starts with the number 1 and multiplies its number by " + b +
                        " each time it runs. What number does it show after " + e + " runs?",
                    "After each run the number has one more factor of the same size.",
                    {}};
    }
    out.answer = to_string(value);
    out.steps = {step("Multiply " + e + " copies of " + b + " together", power_working(base, exponent, value))};
    return out;
}

// "add 4" or "subtract 4" for the term +4 or -4.
std::string add_or_subtract(int term) { return (term < 0 ? "subtract " : "add ") + to_string(std::abs(term)); }

// "adds 4" or "subtracts 4" for the term +4 or -4.
std::string adds_or_subtracts(int term) { return (term < 0 ? "subtracts " : "adds ") + to_string(std::abs(term)); }

// " + 4" or " - 4" for the term +4 or -4.
std::string signed_term(int term) { return (term < 0 ? " - " : " + ") + to_string(std::abs(term)); }

// "3x", "x" or "-x" for the coefficient 3, 1 or -1.
std::string x_term(int coefficient) {
    // Leaves out a factor of 1 as it is left out in print. A coefficient of 0 would give "0x"; the
    // callers here pass 1 or more.
    if (coefficient == 1) return "x";
    if (coefficient == -1) return "-x";
    return to_string(coefficient) + "x";
}

// Equal chances for each number from low to high except 0, with a single draw. The range drawn is
// one shorter, and values from 0 up move up by one: for -3 to 3 it draws -3 to 2, where 0 becomes
// 1, 2 becomes 3 and -1 stays. It needs low <= 0 < high.
int nonzero(engine& rng, int low, int high) {
    int value = pick(rng, low, high - 1);
    return value >= 0 ? value + 1 : value;
}

// The step that takes the term `b` off both sides of "… + b = c": "Subtract 4 from both sides: 3x = 19 - 4 = 15."
std::string undo_term(const std::string& left, int b, int c) {
    // A negative term is undone by adding: b = -4 and c = 11 with "3x" on the left give "Add 4 to
    // both sides: 3x = 11 + 4 = 15."
    const std::string prose =
        b < 0 ? "Add " + to_string(-b) + " to both sides" : "Subtract " + to_string(b) + " from both sides";
    return step(prose, left + " = " + to_string(c) + signed_term(-b) + " = " + to_string(c - b));
}

// "Divide both sides by 3: x = 15 ÷ 3 = 5."
std::string undo_factor(int a, int c) {
    // The division must come out even, because c / a drops any remainder; the callers pass a
    // multiple of a. A negative c is bracketed: x = (-15) ÷ 3 = -5.
    return step("Divide both sides by " + to_string(a),
                "x = " + signed_operand(c) + " ÷ " + to_string(a) + " = " + to_string(c / a));
}

// Draws the solution first and calculates the equation's constants from it, so the answer is a
// whole number from -10 to 10 in each shape and the steps never meet a fraction.
problem linear_equations(engine& rng) {
    const int shape = pick(rng, 0, 3);
    const int x = pick(rng, -10, 10);
    problem out;
    out.answer = to_string(x);
    out.form = answer_form::signed_whole;
    // Makes record_of state the answer as "x = …" and name x as the variable in the key.
    out.equation = true;
    constexpr std::string_view setup = "Call the number x and write the story as an equation";
    switch (shape) {
        case 0: {
            // Never 0, so no equation reads "x + 0" and no story adds nothing.
            const int b = nonzero(rng, -20, 20);
            const std::string c = to_string(x + b);
            const std::string equation = "x" + signed_term(b) + " = " + c;
            const std::string hint = "Do the opposite of the " + std::string(b < 0 ? "subtraction" : "addition") +
                                     " to both sides.";
            out.plain = {"Solve for x: " + equation + ".", hint, {}};
            out.word = {"I think of a number and " + add_or_subtract(b) + ". The result is " + c +
                            ". What was my number?",
                        hint,
                        {}};
            // Only the word style uses this step; the plain question already shows the equation.
            out.word_setup = step(setup, equation);
            out.steps = {undo_term("x", b, x + b)};
            return out;
        }
        case 1: {
            const int a = pick(rng, 2, 9);
            const int b = nonzero(rng, -20, 20);
            const std::string sa = to_string(a);
            // With a = 3, x = 5 and b = 4 the right side is 19. The steps go back the same way: 19
            // - 4 = 15, then 15 ÷ 3 = 5.
            const int c = a * x + b;
            const std::string equation = x_term(a) + signed_term(b) + " = " + to_string(c);
            const std::string hint = "Undo the last step first: take away the constant term, then divide.";
            out.plain = {"Solve for x: " + equation + ".", hint, {}};
            out.word = {"I think of a number, multiply it by " + sa + " and then " + add_or_subtract(b) +
                            ". The result is " + to_string(c) + ". What was my number?",
                        hint,
                        {}};
            out.word_setup = step(setup, equation);
            out.steps = {undo_term(x_term(a), b, c), undo_factor(a, c - b)};
            return out;
        }
        case 2: {
            const int a = pick(rng, 2, 6);
            const int b = nonzero(rng, -9, 9);
            const std::string sa = to_string(a);
            // c is a multiple of a, so the first step divides evenly: a = 3, x = 5 and b = -2 give
            // 3(x - 2) = 9, then x - 2 = 3 and x = 5.
            const int c = a * (x + b);
            const std::string equation = sa + "(x" + signed_term(b) + ") = " + to_string(c);
            const std::string hint = "Divide both sides by the number in front of the bracket first.";
            out.plain = {"Solve for x: " + equation + ".", hint, {}};
            out.word = {"I think of a number, " + add_or_subtract(b) + " and then multiply the result by " + sa +
                            ". The result is " + to_string(c) + ". What was my number?",
                        hint,
                        {}};
            out.word_setup = step(setup, equation);
            out.steps = {step("Divide both sides by " + sa,
                              "x" + signed_term(b) + " = " + signed_operand(c) + " ÷ " + sa + " = " + to_string(c / a)),
                         undo_term("x", b, c / a)};
            return out;
        }
        default: {
            const int c = pick(rng, 2, 6);
            // Kept above c, so that 1 to 4 x are left on the left side after the subtraction and
            // the student never has to divide by a negative number.
            const int a = c + pick(rng, 1, 4);
            const int b = nonzero(rng, -15, 15);
            // Chosen so that both sides agree at x: a = 5, c = 3, x = 4 and b = -1 give d = 7, and
            // both 5 × 4 - 1 and 3 × 4 + 7 are 19.
            const int d = (a - c) * x + b;
            // Starts over completely, with a new shape and a new x, and returns that problem
            // instead.
            if (d == 0) return linear_equations(rng);  // keeps both sides in the same shape
            const std::string sa = to_string(a);
            const std::string sc = to_string(c);
            const std::string equation = sa + "x" + signed_term(b) + " = " + sc + "x" + signed_term(d);
            const std::string hint = "Gather the x terms on one side first, then solve as usual.";
            out.plain = {"Solve for x: " + equation + ".", hint, {}};
            out.word = {"Ann and Ben think of the same number. Ann multiplies it by " + sa + " and then " +
                            adds_or_subtracts(b) + "; Ben multiplies it by " + sc + " and then " +
                            adds_or_subtracts(d) + ". They get the same result. What is the number?",
                        hint,
                        {}};
            out.word_setup = step(setup, equation);
            out.steps = {step("Subtract " + sc + "x from both sides", x_term(a - c) + signed_term(b) + " = " + to_string(d)),
                         undo_term(x_term(a - c), b, d)};
            // With a - c = 1 the step before already ends at x, and dividing by 1 would only
            // repeat it.
            if (a - c != 1) out.steps.push_back(undo_factor(a - c, d - b));
            return out;
        }
    }
}

// Why the sign of a product or a quotient comes out as it does.
std::string sign_rule(int a, int b, int op) {
    // Meant for op 2 and 3 only. Neither number may be 0, which would count as positive here; the
    // draws for both operations leave 0 out.
    const std::string_view what = op == 2 ? "product" : "quotient";
    if ((a < 0) == (b < 0)) return "Both numbers have the same sign, so the " + std::string(what) + " is positive";
    return "The signs differ, so the " + std::string(what) + " is negative";
}

// Builds sums, differences, products and quotients in which at least one number shown is negative.
problem negative_numbers(engine& rng) {
    const int op = pick(rng, 0, 3);
    // Sums and differences use these two draws as they are. Multiplication draws both again from
    // smaller ranges; division draws a new divisor and calculates the dividend.
    int a = pick(rng, -20, -1);
    int b = nonzero(rng, -20, 20);
    int answer = 0;
    switch (op) {
        case 0:
            answer = a + b;
            break;
        case 1:
            answer = a - b;
            break;
        case 2:
            a = pick(rng, -12, -2);
            b = nonzero(rng, -12, 12);
            answer = a * b;
            break;
        default:
            // Built backwards, so that the quotient is whole: b = -4 and answer = 3 give a = -12.
            // The answer is never 0, so a is not 0 either and sign_rule can judge it.
            b = pick(rng, -10, -2);
            answer = nonzero(rng, -12, 12);
            a = b * answer;
            break;
    }
    // Half of the problems put the negative number second.
    if (op != 3 && pick(rng, 0, 1) == 1) {
        // Quotients are left out because the swapped division would rarely be whole. A sum or a
        // product keeps its value when its operands change places, so only the difference is
        // calculated again.
        std::swap(a, b);
        answer = op == 1 ? a - b : answer;
    }
    // A sum is a change of temperature, told as a fall or a rise by the size of the second number.
    static constexpr operation_stories stories = {
        "The temperature was {a}°C and then {b}°C. What is the temperature now, in °C?",
        "Subtract {b} from {a}. What number do you get?",
        "Multiply {a} by {b}. What is the product?",
        "Divide {a} by {b}. What is the quotient?",
    };
    static constexpr operation_stories hints = {
        "On a number line, start at the first number and move right for a positive number, left for a negative one.",
        "Subtracting a negative number is the same as adding its size.",
        "Multiply the sizes, then decide the sign: the same signs give a positive answer, different signs a negative one.",
        "Divide the sizes, then decide the sign: the same signs give a positive answer, different signs a negative one.",
    };
    const std::string sa = to_string(a);
    // For a sum this is a phrase and not a number, which the temperature story needs: -5 becomes
    // "fell by 5". The plain question and the working therefore format b again with
    // signed_operand.
    const std::string sb = op == 0 ? (b < 0 ? "fell by " : "rose by ") + to_string(std::abs(b)) : to_string(b);
    const std::string result = to_string(answer);
    problem out;
    out.plain = {what_is(signed_operand(a), op, signed_operand(b)), std::string(hints[op]), {}};
    out.word = {tell(stories[op], sa, sb), std::string(hints[op]), op == 0 ? units{"°C", "degrees"} : units{}};
    out.answer = result;
    out.form = answer_form::signed_whole;
    const std::string sum = sum_text(signed_operand(a), op, signed_operand(b));
    // Shows the rewriting as a sum: a = -3 and b = -4 give (-3) - (-4) = (-3) + 4 = 1.
    if (op == 1 && b < 0) {
        out.steps = {step("Subtracting a negative number is adding its size",
                          sum + " = " + sum_text(signed_operand(a), 0, to_string(-b)) + " = " + result)};
    } else if (op >= 2) {
        // The step's text is the reason for the sign, so the working explains more than the bare
        // result.
        out.steps = {step(sign_rule(a, b, op), sum + " = " + result)};
    } else {
        out.steps = {step(k_operation_steps[static_cast<std::size_t>(op)], sum + " = " + result)};
    }
    return out;
}

// Draws one of seven expression shapes. Four operands are drawn up front for all of them, and a
// shape may leave some unused.
problem order_of_operations(engine& rng) {
    const int shape = pick(rng, 0, 6);
    const int a = pick(rng, 2, 12);
    const int b = pick(rng, 2, 12);
    const int c = pick(rng, 2, 12);
    // What is taken away stays below what is there, so every answer is a count of things; at least two,
    // so that no story speaks of "1 apples".
    const int d = pick(rng, 2, shape == 2 ? std::min(12, a * b - 1) : std::min(12, a + b * c - 1));
    const std::string sa = to_string(a);
    const std::string sb = to_string(b);
    const std::string sc = to_string(c);
    const std::string sd = to_string(d);
    constexpr std::string_view brackets_hint = "Work out the brackets first, then multiply or divide, then add or subtract.";
    constexpr std::string_view times_hint = "Multiply before you add or subtract.";
    problem out;
    // Fills everything but the steps. The steps read out.answer, so each case must call this
    // first. The unit words go to the word telling only.
    const auto set = [&](std::string plain, std::string word, std::string_view hint, units unit_words, int answer) {
        out.plain = {std::move(plain), std::string(hint), {}};
        out.word = {std::move(word), std::string(hint), std::move(unit_words)};
        out.answer = to_string(answer);
    };
    switch (shape) {
        // The multiplication stands second on purpose: 2 + 3 × 4 is 14, while reading from left to
        // right would give 20.
        case 0:
            set("What is " + sa + " + " + sb + " × " + sc + "?",
                "Tom has " + sa + " marbles and buys " + sb + " bags with " + sc +
                    " marbles in each. How many marbles does he have now?",
                times_hint, {"marbles", "marble"}, a + b * c);
            out.steps = {step("Multiply first", sa + " + " + sb + " × " + sc + " = " + sa + " + " + to_string(b * c)),
                         step("Then add", sa + " + " + to_string(b * c) + " = " + out.answer)};
            return out;
        case 1:
            set("What is (" + sa + " + " + sb + ") × " + sc + "?",
                "Each of " + sc + " classes has " + sa + " girls and " + sb +
                    " boys. How many pupils are there altogether?",
                brackets_hint, {"pupils", "pupil"}, (a + b) * c);
            out.steps = {step("Work out the brackets first",
                              "(" + sa + " + " + sb + ") × " + sc + " = " + to_string(a + b) + " × " + sc),
                         step("Then multiply", to_string(a + b) + " × " + sc + " = " + out.answer)};
            return out;
        case 2:
            set("What is " + sa + " × " + sb + " - " + sd + "?",
                "A shop has " + sa + " boxes of " + sb + " apples and sells " + sd +
                    " apples. How many apples are left?",
                times_hint, {"apples", "apple"}, a * b - d);
            out.steps = {step("Multiply first", sa + " × " + sb + " - " + sd + " = " + to_string(a * b) + " - " + sd),
                         step("Then subtract", to_string(a * b) + " - " + sd + " = " + out.answer)};
            return out;
        case 3: {
            // Shows b + c in the bracket, so that taking c away leads back to b: a = 3, b = 5 and
            // c = 4 read 3 × (9 - 4) = 3 × 5 = 15, and the bracket is never negative.
            const std::string sh = to_string(b + c);
            set("What is " + sa + " × (" + sh + " - " + sc + ")?",
                sa + " friends each have " + sh + " cards and each gives away " + sc +
                    ". How many cards do they have left in total?",
                brackets_hint, {"cards", "card"}, a * b);
            out.steps = {step("Work out the brackets first", sa + " × (" + sh + " - " + sc + ") = " + sa + " × " + sb),
                         step("Then multiply", sa + " × " + sb + " = " + out.answer)};
            return out;
        }
        case 4:
            set("What is " + sa + " + " + sb + " × " + sc + " - " + sd + "?",
                "A bus has " + sa + " passengers. At a stop, " + sb + " groups of " + sc + " people get on and " + sd +
                    " people get off. How many passengers are on the bus now?",
                times_hint, {"passengers", "passenger"}, a + b * c - d);
            out.steps = {step("Multiply first", sa + " + " + sb + " × " + sc + " - " + sd + " = " + sa + " + " +
                                                    to_string(b * c) + " - " + sd),
                         step("Then add and subtract from left to right",
                              sa + " + " + to_string(b * c) + " - " + sd + " = " + out.answer)};
            return out;
        case 5: {
            // (boys + girls) ÷ teams, with a sum that splits evenly.
            const int teams = pick(rng, 2, 6);
            // The size of a team is the answer; the number of children is derived from it as teams
            // × size, so the division comes out even.
            const int size = pick(rng, 3, 8);
            // Leaves at least two boys and two girls. The smallest group has 2 × 3 = 6 children,
            // which still allows 2 to 4 boys.
            const int boys = pick(rng, 2, teams * size - 2);
            const std::string sboys = to_string(boys);
            const std::string sgirls = to_string(teams * size - boys);
            const std::string st = to_string(teams);
            set("What is (" + sboys + " + " + sgirls + ") ÷ " + st + "?",
                sboys + " boys and " + sgirls + " girls are split into " + st +
                    " teams of equal size. How many children are in each team?",
                brackets_hint, {"children", "child"}, size);
            out.steps = {step("Work out the brackets first", "(" + sboys + " + " + sgirls + ") ÷ " + st + " = " +
                                                                to_string(teams * size) + " ÷ " + st),
                         step("Then divide", to_string(teams * size) + " ÷ " + st + " = " + out.answer)};
            return out;
        }
        // The two products do not depend on each other, so one step works out both: 2 × 3 + 4 × 5
        // = 6 + 20 = 26. Here d is the length of a row and nothing is taken away.
        default:
            set("What is " + sa + " × " + sb + " + " + sc + " × " + sd + "?",
                "A gardener plants " + sa + " rows of " + sb + " tulips and " + sc + " rows of " + sd +
                    " daisies. How many flowers does she plant?",
                times_hint, {"flowers", "flower"}, a * b + c * d);
            out.steps = {step("Do both multiplications first", sa + " × " + sb + " + " + sc + " × " + sd + " = " +
                                                                   to_string(a * b) + " + " + to_string(c * d)),
                         step("Then add", to_string(a * b) + " + " + to_string(c * d) + " = " + out.answer)};
            return out;
    }
}

// The working of a share: the parts added, one part, then the share asked for.
std::vector<std::string> share_steps(const std::vector<int>& parts, int total, int which) {
    // `which` counts from 0 in `parts`. Sharing 40 in the ratio 2:3 with which = 1 gives 5 parts
    // of 8 each and a share of 3 × 8 = 24.
    std::string sum;
    int size = 0;
    for (const int part : parts) {
        sum += (sum.empty() ? "" : " + ") + to_string(part);
        size += part;
    }
    // Drops a remainder, so the total must be a multiple of the sum of the parts; the callers pass
    // k times that sum.
    const int one = total / size;
    const std::string part = to_string(parts[static_cast<std::size_t>(which)]);
    return {step("Add the parts of the ratio", sum + " = " + to_string(size)),
            step("Divide the total by the number of parts to find one part",
                 to_string(total) + " ÷ " + to_string(size) + " = " + to_string(one)),
            step("The share asked for is " + part + " parts", part + " × " + to_string(one) + " = " +
                                                                  to_string(one * parts[static_cast<std::size_t>(which)]))};
}

// Draws a ratio m:n and the size k of one part, and derives the numbers in the question from them,
// so that every share is whole.
problem ratios(engine& rng) {
    constexpr std::string_view share_hint = "Add the parts of the ratio to find how many equal parts there are in all.";
    for (;;) {
        const int shape = pick(rng, 0, 4);
        const int m = pick(rng, 1, 9);
        const int n = pick(rng, 1, 9);
        const int k = pick(rng, 2, 12);
        // Throws away ratios that are not in lowest terms, such as 4:6, and the even split 1:1,
        // and draws the shape again with them.
        if (std::gcd(m, n) != 1 || m == n) continue;
        const std::string sm = to_string(m);
        const std::string sn = to_string(n);
        const std::string ratio = sm + ":" + sn;
        problem out;
        switch (shape) {
            // Two of the five shapes lead here, so sharing between two comes up more often than
            // the others; the shape also decides which share is asked for.
            case 0:
            case 1: {
                const std::string total = to_string(k * (m + n));
                const bool second = shape == 0;
                out.plain = {"Share " + total + " in the ratio " + ratio + ". How big is the " +
                                 (second ? "second" : "first") + " share?",
                             std::string(share_hint),
                             {}};
                out.word = {"Ann and Ben share " + total + " sweets in the ratio " + ratio + ". How many sweets does " +
                                (second ? "Ben" : "Ann") + " get?",
                            std::string(share_hint),
                            {"sweets", "sweet"}};
                // k is one part: for the ratio 2:3 with k = 8 the total is 40 and the second share
                // 3 × 8 = 24.
                out.answer = to_string(k * (second ? n : m));
                out.steps = share_steps({m, n}, k * (m + n), second ? 1 : 0);
                return out;
            }
            case 2: {
                // 2:3 is the example in the ratio form's closing sentence. This `continue` belongs
                // to the outer loop and starts a new draw.
                if (ratio == "2:3") continue;
                const std::string first = to_string(k * m);
                const std::string second = to_string(k * n);
                const std::string hint = "Find the largest number that divides both parts, and divide both by it.";
                out.plain = {"Simplify the ratio " + first + ":" + second + ".", hint, {}};
                out.word = {"A recipe uses " + first + " g of sugar for every " + second +
                                " g of flour. What is the ratio of sugar to flour in its simplest form?",
                            hint,
                            {}};
                out.answer = ratio;
                out.form = answer_form::ratio;
                // m and n have no common factor, so the highest common factor of both parts is k
                // itself: 18:24 with k = 6 becomes 3:4.
                out.steps = {step("Divide both parts by their highest common factor, " + to_string(k),
                                  first + ":" + second + " = " + ratio)};
                return out;
            }
            case 3: {
                const std::string boys = to_string(k * m);
                const std::string hint = "Find the size of one part of the ratio first.";
                out.plain = {"If a:b = " + ratio + " and a = " + boys + ", what is b?", hint, {}};
                out.word = {"In a class the ratio of boys to girls is " + ratio + ". There are " + boys +
                                " boys. How many girls are there?",
                            hint,
                            {"girls", "girl"}};
                // The way goes over one part: for 3:4 and 12 boys one part is 12 ÷ 3 = 4, so there
                // are 4 × 4 = 16 girls.
                out.answer = to_string(k * n);
                out.steps = {step("The first number is " + sm + " parts, so one part is",
                                  boys + " ÷ " + sm + " = " + to_string(k)),
                             step("The second number is " + sn + " parts", sn + " × " + to_string(k) + " = " + out.answer)};
                return out;
            }
            default: {
                const int r = pick(rng, 1, 9);
                // With r different from both m and n, which already differ, there is exactly one
                // largest share to ask for.
                if (std::gcd(std::gcd(m, n), r) != 1 || r == m || r == n) continue;
                const std::string parts = ratio + ":" + to_string(r);
                const std::string total = to_string(k * (m + n + r));
                const int largest = std::max({m, n, r});
                out.plain = {"Share " + total + " in the ratio " + parts + ". How big is the largest share?",
                             std::string(share_hint),
                             {}};
                out.word = {"Three friends share " + total + " stickers in the ratio " + parts +
                                ". How many stickers does the friend with the largest share get?",
                            std::string(share_hint),
                            {"stickers", "sticker"}};
                out.answer = to_string(k * largest);
                // Passes the position of the largest part in the list m, n, r, which share_steps
                // uses as its index.
                out.steps = share_steps({m, n, r}, k * (m + n + r), largest == m ? 0 : largest == n ? 1 : 2);
                return out;
            }
        }
    }
}

// Pairs a name with its maker. A plain function pointer is enough, because a maker has no state
// but the engine it is given.
struct topic {
    std::string name;
    problem (*make)(engine&);
};

// The one place where a topic is registered: generate_questions searches this list and topic_names
// copies its names in the same order.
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

// Whether `text` holds `word` with no letter or digit right before or after it.
bool contains_word(std::string_view text, std::string_view word) {
    // The cast matters: isalnum is undefined for a negative char, which the bytes of "×" or "²"
    // can be.
    const auto is_word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    // A hit inside a longer number does not end the search, which goes on one character later: "1"
    // is passed over in "100 or 1" at the front and found at the end.
    for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        const bool starts = at == 0 || !is_word_char(text[at - 1]);
        // The end of the text and punctuation both count as a border, so the answer 100 is found
        // in "multiply by 100." but the answer 10 is not.
        const auto end = at + word.size();
        if (starts && (end == text.size() || !is_word_char(text[end]))) return true;
    }
    return false;
}

// The record of one problem in one style: the closing sentence, the hint, the worked solution
// ending in "Answer: …" and the key.
question_pair record_of(problem drawn, question_style style) {
    const bool word = style == question_style::word;
    // Refers into `drawn`, which is this function's own copy, so its texts can be moved out below.
    telling& told = word ? drawn.word : drawn.plain;
    const form_rule& rule = rule_of(drawn.form);
    question_pair out;
    out.question = std::move(told.question) + std::string(rule.sentence);
    // Copied and not moved, because the hint check, the stated answer and the key still read it.
    out.answer = drawn.answer;
    // A hint that names the answer would give it away; the plain advice of the form is said instead.
    out.hint = contains_word(told.hint, drawn.answer) ? "Work it out one step at a time, and check each step."
                                                      : std::move(told.hint);
    // The plain question already is the equation, so only the word style sets it up first.
    if (word && !drawn.word_setup.empty()) out.solution.push_back(std::move(drawn.word_setup));
    for (auto& s : drawn.steps) out.solution.push_back(std::move(s));
    std::string stated = drawn.answer;
    // Tested before the units: a word problem about money also has "dollars" as a unit, but its
    // answer is stated as "$6.00".
    if (drawn.form == answer_form::money) {
        stated = "$" + drawn.answer;
    } else if (!told.unit_words.empty()) {
        stated += " " + told.unit_words.front();
    } else if (drawn.equation) {
        stated = "x = " + drawn.answer;
    }
    // Must be built before the key below, which moves the answer and the unit words away.
    out.solution.push_back("Answer: " + stated + ".");
    // Takes kind, lowest_terms and places from the form's rule; the accepted unit words come from
    // the telling that was chosen, so the two styles of one problem can differ in them.
    out.key = {.kind = std::string(rule.kind),
               .value = std::move(drawn.answer),
               .lowest_terms = rule.lowest_terms,
               .places = rule.places,
               .units = std::move(told.unit_words),
               .variable = drawn.equation ? "x" : ""};
    return out;
}

}  // namespace

// Copied from topics() once, on the first call, and in the same order. The reference stays valid
// for the rest of the program.
const std::vector<std::string>& topic_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const auto& t : topics()) out.push_back(t.name);
        return out;
    }();
    return names;
}

// Names must match exactly, capitals included; an unknown one gives nullopt, while an amount of 0
// gives an empty list. The engine is advanced without a lock here, so callers that share one
// between threads must guard it.
std::optional<std::vector<question_pair>> generate_questions(std::string_view topic_name, std::size_t amount,
                                                             question_style style, std::mt19937_64& rng) {
    for (const auto& t : topics()) {
        if (t.name != topic_name) continue;
        std::vector<question_pair> out;
        out.reserve(amount);
        // Repeats are judged on the plain text, so both styles drop the same draws.
        std::unordered_set<std::string> seen;
        for (std::size_t i = 0; i < amount; ++i) {
            problem drawn = t.make(rng);
            // The draw above counts as the first, so the counter starts at 1. When the bound is
            // reached the repeat is kept, so the list still has the amount asked for.
            for (int draw = 1; draw < k_max_draws_per_question && seen.contains(drawn.plain.question); ++draw) {
                drawn = t.make(rng);
            }
            // Recorded before the problem is moved into record_of, which leaves its texts behind
            // empty or unspecified.
            seen.insert(drawn.plain.question);
            out.push_back(record_of(std::move(drawn), style));
        }
        return out;
    }
    return std::nullopt;
}

}  // namespace quorvix::server
