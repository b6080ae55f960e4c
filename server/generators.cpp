#include "generators.hpp"

#include "blanks.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <unordered_set>
#include <utility>

namespace quorvix::server {

namespace {

using std::to_string;
using engine = std::mt19937_64;

// The sentence that ends every question: the app compares typed text with the answer exactly, so
// each question says which form to type. Examples are never the answer itself (draws that would
// give the example are made again).
constexpr std::string_view k_whole_form = " Give your answer as a whole number.";
constexpr std::string_view k_signed_form = " Give your answer as a whole number, with a minus sign if it is negative.";
constexpr std::string_view k_fraction_form =
    " Give your answer as a fraction in lowest terms, like 3/4; write a value above 1 as an improper fraction, "
    "like 7/4.";
constexpr std::string_view k_money_form = " Give your answer in dollars with two decimals, like 12.50.";
constexpr std::string_view k_one_decimal_form = " Give your answer rounded to one decimal place.";
constexpr std::string_view k_percent_form = " Give your answer as a whole number, without the % sign.";
constexpr std::string_view k_ratio_form = " Give your answer as a:b in lowest terms, like 2:3.";

// One drawn problem in both renderings. The draws never depend on the style, so /generate and
// /generate_word with the same engine state carry the same maths and the same answer.
struct problem {
    std::string plain;
    std::string word;
    std::string answer;
};

int pick(engine& rng, int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }

template <typename T, std::size_t N>
const T& pick_from(engine& rng, const std::array<T, N>& items) {
    return items[static_cast<std::size_t>(pick(rng, 0, static_cast<int>(N) - 1))];
}

problem with_form(std::string plain, std::string word, std::string answer, std::string_view form) {
    plain += form;
    word += form;
    return {std::move(plain), std::move(word), std::move(answer)};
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

// The four operations in the order the topics number them: 0 add, 1 subtract, 2 multiply, 3 divide.
using operation_stories = std::array<std::string_view, 4>;

// "What is a + b?" for operation `op`.
std::string what_is(const std::string& a, int op, const std::string& b) {
    static constexpr std::array<const char*, 4> symbols = {"+", "-", "×", "÷"};
    return "What is " + a + " " + symbols[static_cast<std::size_t>(op)] + " " + b + "?";
}

// `story` told with its operands: each "{a}" becomes `a` and each "{b}" becomes `b`.
std::string tell(std::string_view story, const std::string& a, const std::string& b) {
    const std::array<blank, 2> operands = {{{"{a}", a}, {"{b}", b}}};
    return fill_blanks(story, operands);
}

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
            b = pick(rng, level == 2 ? 100 : 2, a - 1);  // something is always left
            answer = a - b;
            break;
        }
        case 2: {
            static constexpr std::array<std::pair<int, int>, 3> first = {{{2, 10}, {2, 12}, {12, 99}}};
            static constexpr std::array<std::pair<int, int>, 3> second = {{{2, 10}, {11, 25}, {11, 30}}};
            a = pick(rng, first[level].first, first[level].second);
            b = pick(rng, second[level].first, second[level].second);
            answer = a * b;
            break;
        }
        default: {
            static constexpr std::array<std::pair<int, int>, 3> divisors = {{{2, 10}, {2, 12}, {11, 25}}};
            static constexpr std::array<std::pair<int, int>, 3> quotients = {{{2, 10}, {11, 25}, {11, 40}}};
            b = pick(rng, divisors[level].first, divisors[level].second);
            answer = pick(rng, quotients[level].first, quotients[level].second);
            a = b * answer;
            break;
        }
    }
    static constexpr operation_stories stories = {
        "Mia has {a} stickers and is given {b} more. How many stickers does she have now?",
        "A library had {a} books and lent out {b} of them. How many books are left?",
        "A box holds {b} pencils. How many pencils are in {a} boxes?",
        "{a} sweets are shared equally among {b} children. How many sweets does each child get?",
    };
    const std::string sa = to_string(a);
    const std::string sb = to_string(b);
    return with_form(what_is(sa, op, sb), tell(stories[op], sa, sb), to_string(answer), k_whole_form);
}

problem fractions(engine& rng) {
    for (;;) {
        const int op = pick(rng, 0, 3);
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
        const std::string answer = fraction_text(n / divisor, d / divisor);
        if (answer == "3/4" || answer == "7/4") continue;
        const std::string a = fraction_text(an, ad);
        const std::string b = fraction_text(bn, bd);
        static constexpr operation_stories stories = {
            "A jug holds {a} litre of juice and another {b} litre is poured in. How many litres are in the jug now?",
            "A ribbon is {a} metre long and {b} metre is cut off. How many metres are left?",
            "A recipe needs {a} cup of sugar. How many cups of sugar are needed for {b} of the recipe?",
            "A snail crawls {a} metre in {b} hour. How many metres does it crawl in one hour at the same speed?",
        };
        return with_form(what_is(a, op, b), tell(stories[op], a, b), answer, k_fraction_form);
    }
}

problem percentages(engine& rng) {
    for (;;) {
        const int shape = pick(rng, 0, 3);
        if (shape == 0) {
            // Money: a discount or a tip on a whole-dollar amount, in cents exactly.
            static constexpr std::array<int, 9> discounts = {5, 10, 15, 20, 25, 30, 35, 40, 50};
            static constexpr std::array<int, 5> tips = {10, 12, 15, 18, 20};
            const bool tip = pick(rng, 0, 1) == 1;
            const int percent = tip ? pick_from(rng, tips) : pick_from(rng, discounts);
            const int price = tip ? pick(rng, 12, 240) : pick(rng, 10, 500);
            const std::string answer = money_text(std::int64_t{percent} * price);
            if (answer == "12.50") continue;
            const std::string p = to_string(percent);
            const std::string b = to_string(price);
            const std::string word =
                tip ? "A restaurant bill is $" + b + " and a tip of " + p + "% is added. How many dollars is the tip?"
                    : "A jacket costs $" + b + " and is reduced by " + p +
                          "% in a sale. How many dollars is the discount?";
            return with_form("What is " + p + "% of $" + b + "?", word, answer, k_money_form);
        }
        if (shape == 1) {
            // A count of people: the base is a multiple of what makes the share whole.
            static constexpr std::array<int, 13> percents = {5, 10, 15, 20, 25, 30, 40, 45, 50, 60, 70, 75, 80};
            const int percent = pick_from(rng, percents);
            const int step = 100 / std::gcd(percent, 100);
            const int base = step * pick(rng, (20 + step - 1) / step, 600 / step);
            const std::string p = to_string(percent);
            const std::string b = to_string(base);
            return with_form(
                "What is " + p + "% of " + b + "?",
                "A school has " + b + " pupils and " + p + "% of them walk to school. How many pupils walk to school?",
                to_string(percent * base / 100), k_whole_form);
        }
        if (shape == 2) {
            // A measure, rounded half up to tenths; draws whose rounding ends in .0 are made again so
            // that the one-decimal answer never looks like a whole number.
            const int percent = pick(rng, 3, 95);
            const int base = pick(rng, 10, 400);
            const std::int64_t hundredths = std::int64_t{percent} * base;
            const std::int64_t tenths = (hundredths + 5) / 10;
            if (hundredths % 100 == 0 || tenths % 10 == 0) continue;
            const std::string p = to_string(percent);
            const std::string b = to_string(base);
            return with_form(
                "What is " + p + "% of " + b + " kg?",
                "A sack holds " + b + " kg of rice and " + p + "% of it is sold. How many kilograms of rice are sold?",
                one_decimal_text(tenths), k_one_decimal_form);
        }
        // A score as a percentage: the total is a multiple of what makes the percentage whole.
        static constexpr std::array<int, 18> scores = {5,  10, 15, 20, 25, 30, 35, 40, 45,
                                                       55, 60, 65, 70, 75, 80, 85, 90, 95};
        const int percent = pick_from(rng, scores);
        const int step = 100 / std::gcd(percent, 100);
        const int total = step * pick(rng, (10 + step - 1) / step, 80 / step);
        const int score = total * percent / 100;
        const std::string s = to_string(score);
        const std::string t = to_string(total);
        return with_form("What percentage of " + t + " is " + s + "?",
                         "Sam got " + s + " out of " + t +
                             " questions right in a quiz. What percentage of the questions did he get right?",
                         to_string(percent), k_percent_form);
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

problem powers(engine& rng) {
    const auto& pool = power_pools()[static_cast<std::size_t>(pick(rng, 0, 2))];
    const auto [base, exponent] = pool[static_cast<std::size_t>(pick(rng, 0, static_cast<int>(pool.size()) - 1))];
    std::int64_t value = 1;
    for (int i = 0; i < exponent; ++i) value *= base;
    const std::string b = to_string(base);
    const std::string e = to_string(exponent);
    std::string word;
    if (exponent == 2) {
        word = "A square tile has sides " + b + " cm long. What is its area in square centimetres?";
    } else if (exponent == 3) {
        word = "A cube has edges " + b + " cm long. What is its volume in cubic centimetres?";
    } else {
        word = "A machine starts with the number 1 and multiplies its number by " + b +
               " each time it runs. What number does it show after " + e + " runs?";
    }
    return with_form("What is " + b + "<sup>" + e + "</sup>?", word, to_string(value), k_whole_form);
}

// "add 4" or "subtract 4" for the term +4 or -4.
std::string add_or_subtract(int term) { return (term < 0 ? "subtract " : "add ") + to_string(std::abs(term)); }

// "adds 4" or "subtracts 4" for the term +4 or -4.
std::string adds_or_subtracts(int term) { return (term < 0 ? "subtracts " : "adds ") + to_string(std::abs(term)); }

// " + 4" or " - 4" for the term +4 or -4.
std::string signed_term(int term) { return (term < 0 ? " - " : " + ") + to_string(std::abs(term)); }

int nonzero(engine& rng, int low, int high) {
    int value = pick(rng, low, high - 1);
    return value >= 0 ? value + 1 : value;
}

problem linear_equations(engine& rng) {
    const int shape = pick(rng, 0, 3);
    const int x = pick(rng, -10, 10);
    const std::string answer = to_string(x);
    switch (shape) {
        case 0: {
            const int b = nonzero(rng, -20, 20);
            const std::string c = to_string(x + b);
            return with_form(
                "Solve for x: x" + signed_term(b) + " = " + c + ".",
                "I think of a number and " + add_or_subtract(b) + ". The result is " + c + ". What was my number?",
                answer, k_signed_form);
        }
        case 1: {
            const int a = pick(rng, 2, 9);
            const int b = nonzero(rng, -20, 20);
            const std::string sa = to_string(a);
            const std::string c = to_string(a * x + b);
            return with_form("Solve for x: " + sa + "x" + signed_term(b) + " = " + c + ".",
                             "I think of a number, multiply it by " + sa + " and then " + add_or_subtract(b) +
                                 ". The result is " + c + ". What was my number?",
                             answer, k_signed_form);
        }
        case 2: {
            const int a = pick(rng, 2, 6);
            const int b = nonzero(rng, -9, 9);
            const std::string sa = to_string(a);
            const std::string c = to_string(a * (x + b));
            return with_form("Solve for x: " + sa + "(x" + signed_term(b) + ") = " + c + ".",
                             "I think of a number, " + add_or_subtract(b) + " and then multiply the result by " + sa +
                                 ". The result is " + c + ". What was my number?",
                             answer, k_signed_form);
        }
        default: {
            const int c = pick(rng, 2, 6);
            const int a = c + pick(rng, 1, 4);
            const int b = nonzero(rng, -15, 15);
            const int d = (a - c) * x + b;
            if (d == 0) return linear_equations(rng);  // keeps both sides in the same shape
            const std::string sa = to_string(a);
            const std::string sc = to_string(c);
            return with_form("Solve for x: " + sa + "x" + signed_term(b) + " = " + sc + "x" + signed_term(d) + ".",
                             "Ann and Ben think of the same number. Ann multiplies it by " + sa + " and then " +
                                 adds_or_subtracts(b) + "; Ben multiplies it by " + sc + " and then " +
                                 adds_or_subtracts(d) + ". They get the same result. What is the number?",
                             answer, k_signed_form);
        }
    }
}

problem negative_numbers(engine& rng) {
    const int op = pick(rng, 0, 3);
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
            b = pick(rng, -10, -2);
            answer = nonzero(rng, -12, 12);
            a = b * answer;
            break;
    }
    // Half of the problems put the negative number second.
    if (op != 3 && pick(rng, 0, 1) == 1) {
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
    const std::string sa = to_string(a);
    const std::string sb = op == 0 ? (b < 0 ? "fell by " : "rose by ") + to_string(std::abs(b)) : to_string(b);
    return with_form(what_is(signed_operand(a), op, signed_operand(b)), tell(stories[op], sa, sb), to_string(answer),
                     k_signed_form);
}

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
    switch (shape) {
        case 0:
            return with_form("What is " + sa + " + " + sb + " × " + sc + "?",
                             "Tom has " + sa + " marbles and buys " + sb + " bags with " + sc +
                                 " marbles in each. How many marbles does he have now?",
                             to_string(a + b * c), k_whole_form);
        case 1:
            return with_form("What is (" + sa + " + " + sb + ") × " + sc + "?",
                             "Each of " + sc + " classes has " + sa + " girls and " + sb +
                                 " boys. How many pupils are there altogether?",
                             to_string((a + b) * c), k_whole_form);
        case 2:
            return with_form("What is " + sa + " × " + sb + " - " + sd + "?",
                             "A shop has " + sa + " boxes of " + sb + " apples and sells " + sd +
                                 " apples. How many apples are left?",
                             to_string(a * b - d), k_whole_form);
        case 3: {
            const std::string sh = to_string(b + c);
            return with_form("What is " + sa + " × (" + sh + " - " + sc + ")?",
                             sa + " friends each have " + sh + " cards and each gives away " + sc +
                                 ". How many cards do they have left in total?",
                             to_string(a * b), k_whole_form);
        }
        case 4:
            return with_form("What is " + sa + " + " + sb + " × " + sc + " - " + sd + "?",
                             "A bus has " + sa + " passengers. At a stop, " + sb + " groups of " + sc +
                                 " people get on and " + sd +
                                 " people get off. How many passengers are on the bus now?",
                             to_string(a + b * c - d), k_whole_form);
        case 5: {
            // (boys + girls) ÷ teams, with a sum that splits evenly.
            const int teams = pick(rng, 2, 6);
            const int size = pick(rng, 3, 8);
            const int boys = pick(rng, 2, teams * size - 2);
            const std::string sboys = to_string(boys);
            const std::string sgirls = to_string(teams * size - boys);
            const std::string st = to_string(teams);
            return with_form("What is (" + sboys + " + " + sgirls + ") ÷ " + st + "?",
                             sboys + " boys and " + sgirls + " girls are split into " + st +
                                 " teams of equal size. How many children are in each team?",
                             to_string(size), k_whole_form);
        }
        default:
            return with_form("What is " + sa + " × " + sb + " + " + sc + " × " + sd + "?",
                             "A gardener plants " + sa + " rows of " + sb + " tulips and " + sc + " rows of " + sd +
                                 " daisies. How many flowers does she plant?",
                             to_string(a * b + c * d), k_whole_form);
    }
}

problem ratios(engine& rng) {
    for (;;) {
        const int shape = pick(rng, 0, 4);
        const int m = pick(rng, 1, 9);
        const int n = pick(rng, 1, 9);
        const int k = pick(rng, 2, 12);
        if (std::gcd(m, n) != 1 || m == n) continue;
        const std::string sm = to_string(m);
        const std::string sn = to_string(n);
        const std::string ratio = sm + ":" + sn;
        switch (shape) {
            case 0:
            case 1: {
                const std::string total = to_string(k * (m + n));
                const bool second = shape == 0;
                return with_form("Share " + total + " in the ratio " + ratio + ". How big is the " +
                                     (second ? "second" : "first") + " share?",
                                 "Ann and Ben share " + total + " sweets in the ratio " + ratio +
                                     ". How many sweets does " + (second ? "Ben" : "Ann") + " get?",
                                 to_string(k * (second ? n : m)), k_whole_form);
            }
            case 2: {
                if (ratio == "2:3") continue;
                const std::string first = to_string(k * m);
                const std::string second = to_string(k * n);
                return with_form("Simplify the ratio " + first + ":" + second + ".",
                                 "A recipe uses " + first + " g of sugar for every " + second +
                                     " g of flour. What is the ratio of sugar to flour in its simplest form?",
                                 ratio, k_ratio_form);
            }
            case 3: {
                const std::string boys = to_string(k * m);
                return with_form("If a:b = " + ratio + " and a = " + boys + ", what is b?",
                                 "In a class the ratio of boys to girls is " + ratio + ". There are " + boys +
                                     " boys. How many girls are there?",
                                 to_string(k * n), k_whole_form);
            }
            default: {
                const int r = pick(rng, 1, 9);
                if (std::gcd(std::gcd(m, n), r) != 1 || r == m || r == n) continue;
                const std::string parts = ratio + ":" + to_string(r);
                const std::string total = to_string(k * (m + n + r));
                const std::string largest = to_string(k * std::max({m, n, r}));
                return with_form("Share " + total + " in the ratio " + parts + ". How big is the largest share?",
                                 "Three friends share " + total + " stickers in the ratio " + parts +
                                     ". How many stickers does the friend with the largest share get?",
                                 largest, k_whole_form);
            }
        }
    }
}

struct topic {
    std::string name;
    problem (*make)(engine&);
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
        for (std::size_t i = 0; i < amount; ++i) {
            problem drawn = t.make(rng);
            for (int draw = 1; draw < k_max_draws_per_question && seen.contains(drawn.plain); ++draw) {
                drawn = t.make(rng);
            }
            seen.insert(drawn.plain);
            if (style == question_style::plain) {
                out.push_back({std::move(drawn.plain), std::move(drawn.answer)});
            } else {
                out.push_back({std::move(drawn.word), std::move(drawn.answer)});
            }
        }
        return out;
    }
    return std::nullopt;
}

}  // namespace quorvix::server
