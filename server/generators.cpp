#include "generators.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <utility>

namespace quorvix::server {

namespace {

using std::to_string;

int pick(std::mt19937_64& rng, int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }

// Negative operands are bracketed so that "3 - -4" never appears.
std::string signed_operand(int value) { return value < 0 ? "(" + to_string(value) + ")" : to_string(value); }

std::string fraction_text(std::int64_t numerator, std::int64_t denominator) {
    const auto divisor = std::gcd(numerator, denominator);
    numerator /= divisor;
    denominator /= divisor;
    if (denominator < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    if (denominator == 1) return to_string(numerator);
    return to_string(numerator) + "/" + to_string(denominator);
}

// `hundredths` / 100 written with no trailing zeros.
std::string decimal_text(std::int64_t hundredths) {
    const std::string sign = hundredths < 0 ? "-" : "";
    if (hundredths < 0) hundredths = -hundredths;
    std::string text = sign + to_string(hundredths / 100);
    const auto cents = hundredths % 100;
    if (cents == 0) return text;
    if (cents % 10 == 0) return text + "." + to_string(cents / 10);
    return text + "." + (cents < 10 ? "0" : "") + to_string(cents);
}

question_pair arithmetic(std::mt19937_64& rng, question_style style) {
    const int op = pick(rng, 0, 3);
    int a = 0;
    int b = 0;
    int answer = 0;
    switch (op) {
        case 0:
            a = pick(rng, 2, 500);
            b = pick(rng, 2, 500);
            answer = a + b;
            break;
        case 1:
            a = pick(rng, 10, 999);
            b = pick(rng, 1, a);
            answer = a - b;
            break;
        case 2:
            a = pick(rng, 2, 25);
            b = pick(rng, 2, 25);
            answer = a * b;
            break;
        default:
            b = pick(rng, 2, 12);
            answer = pick(rng, 2, 25);
            a = b * answer;
            break;
    }
    const std::string sa = to_string(a);
    const std::string sb = to_string(b);
    if (style == question_style::plain) {
        static const char* symbols[] = {"+", "-", "×", "÷"};
        return {"What is " + sa + " " + symbols[op] + " " + sb + "?", to_string(answer)};
    }
    switch (op) {
        case 0:
            return {"Mia has " + sa + " stickers and is given " + sb + " more. How many stickers does she have now?",
                    to_string(answer)};
        case 1:
            return {"A library had " + sa + " books and lent out " + sb + " of them. How many books are left?",
                    to_string(answer)};
        case 2:
            return {"A box holds " + sb + " pencils. How many pencils are in " + sa + " boxes?", to_string(answer)};
        default:
            return {sa + " sweets are shared equally among " + sb + " children. How many sweets does each child get?",
                    to_string(answer)};
    }
}

question_pair fractions(std::mt19937_64& rng, question_style style) {
    const int op = pick(rng, 0, 3);
    int ad = pick(rng, 2, 12);
    int an = pick(rng, 1, ad - 1);
    int bd = pick(rng, 2, 12);
    int bn = pick(rng, 1, bd - 1);
    // Operands are shown in lowest terms, as a textbook would print them.
    const int ag = std::gcd(an, ad);
    const int bg = std::gcd(bn, bd);
    an /= ag;
    ad /= ag;
    bn /= bg;
    bd /= bg;
    // Subtraction keeps the larger fraction first so that answers stay non-negative.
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
    const std::string a = to_string(an) + "/" + to_string(ad);
    const std::string b = to_string(bn) + "/" + to_string(bd);
    const std::string answer = fraction_text(n, d);
    const std::string simplest = " Give your answer as a fraction in its simplest form.";
    if (style == question_style::plain) {
        static const char* symbols[] = {"+", "-", "×", "÷"};
        return {"What is " + a + " " + symbols[op] + " " + b + "?" + simplest, answer};
    }
    switch (op) {
        case 0:
            return {"A jug holds " + a + " litre of juice and another " + b +
                        " litre is poured in. How many litres are in the jug now?" + simplest,
                    answer};
        case 1:
            return {
                "A ribbon is " + a + " metre long and " + b + " metre is cut off. How many metres are left?" + simplest,
                answer};
        case 2:
            return {"A cake needs " + a + " cup of sugar. How many cups of sugar does " + b + " of the cake need?" +
                        simplest,
                    answer};
        default:
            return {"Some rice weighing " + a + " kg is packed into bags that each hold " + b +
                        " kg. How many bags does it fill?" + simplest,
                    answer};
    }
}

question_pair percentages(std::mt19937_64& rng, question_style style) {
    static const int percents[] = {5, 10, 12, 15, 20, 25, 30, 35, 40, 45, 50, 60, 65, 75, 80, 90};
    const int percent = percents[pick(rng, 0, static_cast<int>(std::size(percents)) - 1)];
    const int base = pick(rng, 10, 500);
    const std::string answer = decimal_text(std::int64_t{percent} * base);
    const std::string p = to_string(percent);
    const std::string b = to_string(base);
    if (style == question_style::plain) return {"What is " + p + "% of " + b + "?", answer};
    if (base % 2 == 0) {
        return {"A jacket costs $" + b + " and is reduced by " + p + "% in a sale. How many dollars is the discount?",
                answer};
    }
    return {"A restaurant bill is $" + b + " and a tip of " + p + "% is added. How many dollars is the tip?", answer};
}

question_pair powers(std::mt19937_64& rng, question_style style) {
    const int base = pick(rng, 2, 12);
    const int highest = base <= 3 ? 8 : base <= 5 ? 5 : 3;
    const int exponent = pick(rng, 0, highest);
    std::int64_t value = 1;
    for (int i = 0; i < exponent; ++i) value *= base;
    const std::string b = to_string(base);
    const std::string e = to_string(exponent);
    if (style == question_style::plain) return {"What is " + b + "<sup>" + e + "</sup>?", to_string(value)};
    return {"A machine starts with the number 1 and multiplies its number by " + b +
                " each time it runs. What number does it show after " + e + " runs?",
            to_string(value)};
}

question_pair linear_equations(std::mt19937_64& rng, question_style style) {
    const int a = pick(rng, 2, 9);
    const int x = pick(rng, -10, 10);
    int b = pick(rng, -20, 19);
    if (b >= 0) ++b;  // never zero, so every equation has both steps
    const int c = a * x + b;
    const std::string sb = to_string(b < 0 ? -b : b);
    if (style == question_style::plain) {
        return {"Solve for x: " + to_string(a) + "x " + (b < 0 ? "- " : "+ ") + sb + " = " + to_string(c),
                to_string(x)};
    }
    return {"I think of a number, multiply it by " + to_string(a) + " and then " + (b < 0 ? "subtract " : "add ") + sb +
                ". The result is " + to_string(c) + ". What was my number?",
            to_string(x)};
}

question_pair negative_numbers(std::mt19937_64& rng, question_style style) {
    const int op = pick(rng, 0, 3);
    int a = pick(rng, -20, -1);
    int b = pick(rng, -20, 20);
    int answer = 0;
    switch (op) {
        case 0:
            answer = a + b;
            break;
        case 1:
            answer = a - b;
            break;
        case 2:
            a = pick(rng, -12, -1);
            b = pick(rng, -12, 12);
            answer = a * b;
            break;
        default:
            b = pick(rng, -10, -1);
            answer = pick(rng, -12, 12);
            a = b * answer;
            break;
    }
    // Half of the problems put the negative number second.
    if (op != 3 && pick(rng, 0, 1) == 1) {
        std::swap(a, b);
        answer = op == 1 ? a - b : answer;
    }
    const std::string sa = to_string(a);
    const std::string sb = to_string(b);
    if (style == question_style::plain) {
        static const char* symbols[] = {"+", "-", "×", "÷"};
        return {"What is " + signed_operand(a) + " " + symbols[op] + " " + signed_operand(b) + "?", to_string(answer)};
    }
    switch (op) {
        case 0:
            return {"The temperature was " + sa + "°C and then changed by " + sb +
                        "°C. What is the temperature now, in °C?",
                    to_string(answer)};
        case 1:
            return {"Take " + sb + " away from " + sa + ". What number do you get?", to_string(answer)};
        case 2:
            return {"Multiply " + sa + " by " + sb + ". What is the product?", to_string(answer)};
        default:
            return {"Divide " + sa + " by " + sb + ". What is the quotient?", to_string(answer)};
    }
}

question_pair order_of_operations(std::mt19937_64& rng, question_style style) {
    const int shape = pick(rng, 0, 4);
    const int a = pick(rng, 2, 12);
    const int b = pick(rng, 2, 12);
    const int c = pick(rng, 2, 12);
    // What is taken away never exceeds what is there, so every answer is a count of things.
    const int d = pick(rng, 1, shape == 2 ? std::min(12, a * b) : std::min(12, a + b * c));
    const std::string sa = to_string(a);
    const std::string sb = to_string(b);
    const std::string sc = to_string(c);
    const std::string sd = to_string(d);
    const bool plain = style == question_style::plain;
    switch (shape) {
        case 0:
            return {plain ? "What is " + sa + " + " + sb + " × " + sc + "?"
                          : "Tom has " + sa + " marbles and buys " + sb + " bags with " + sc +
                                " marbles in each. How many marbles does he have now?",
                    to_string(a + b * c)};
        case 1:
            return {plain ? "What is (" + sa + " + " + sb + ") × " + sc + "?"
                          : "Each of " + sc + " classes has " + sa + " girls and " + sb +
                                " boys. How many pupils are there altogether?",
                    to_string((a + b) * c)};
        case 2:
            return {plain ? "What is " + sa + " × " + sb + " - " + sd + "?"
                          : "A shop has " + sa + " boxes of " + sb + " apples and sells " + sd +
                                " apples. How many apples are left?",
                    to_string(a * b - d)};
        case 3: {
            const int high = b + c;
            const std::string sh = to_string(high);
            return {plain ? "What is " + sa + " × (" + sh + " - " + sc + ")?"
                          : sa + " friends each have " + sh + " cards and each gives away " + sc +
                                ". How many cards do they have left in total?",
                    to_string(a * (high - c))};
        }
        default:
            return {plain ? "What is " + sa + " + " + sb + " × " + sc + " - " + sd + "?"
                          : "A bus has " + sa + " passengers. At a stop, " + sb + " groups of " + sc +
                                " people get on and " + sd + " people get off. How many passengers are on the bus now?",
                    to_string(a + b * c - d)};
    }
}

question_pair ratios(std::mt19937_64& rng, question_style style) {
    int m = pick(rng, 1, 9);
    int n = pick(rng, 1, 9);
    while (std::gcd(m, n) != 1 || m == n) {
        m = pick(rng, 1, 9);
        n = pick(rng, 1, 9);
    }
    const int k = pick(rng, 2, 12);
    const std::string sm = to_string(m);
    const std::string sn = to_string(n);
    const bool plain = style == question_style::plain;
    if (pick(rng, 0, 1) == 0) {
        const std::string total = to_string(k * (m + n));
        return {plain ? "Share " + total + " in the ratio " + sm + ":" + sn + ". How big is the second share?"
                      : "Ann and Ben share " + total + " sweets in the ratio " + sm + ":" + sn +
                            ". How many sweets does Ben get?",
                to_string(k * n)};
    }
    const std::string first = to_string(k * m);
    const std::string second = to_string(k * n);
    const std::string form = " Write your answer as a:b.";
    return {plain ? "Simplify the ratio " + first + ":" + second + "." + form
                  : "A recipe uses " + first + " g of sugar for every " + second +
                        " g of flour. What is the ratio of sugar to flour in its simplest form?" + form,
            sm + ":" + sn};
}

struct topic {
    std::string name;
    std::function<question_pair(std::mt19937_64&, question_style)> make;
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
        for (std::size_t i = 0; i < amount; ++i) out.push_back(t.make(rng, style));
        return out;
    }
    return std::nullopt;
}

}  // namespace quorvix::server
