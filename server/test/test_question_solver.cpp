/*
 * Works out the answer to a school mathematics question from its wording alone, and checks written
 * solution steps against that answer. A question is split into its body and the closing sentence
 * that names the answer's form; the body is solved as an equation, as a known sentence pattern or
 * as a plain expression, and the value is then written in the named form. Solving and step
 * checking share this path, and the steps are read by the same expression parser. Values are exact
 * fractions, and a refusal travels up as a readable text in std::expected. The tables of patterns
 * and closing sentences are built on first use and stay constant.
 */
#include "test/test_question_solver.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

namespace quorvix::server::answer_check {

namespace {

using std::to_string;
using std::unexpected;

// Exact arithmetic on small fractions, always in lowest terms with a positive denominator.
struct rational {
    // Equality is tested elsewhere by comparing n and d directly, and signs by looking at n alone.
    // Both work only while the fraction is reduced and d is positive, so a value built by hand,
    // like {1, 100}, must already be in that shape; everything else goes through make().
    long long n = 0;
    long long d = 1;
};

// Moves the sign into the numerator and divides by the common factor: make(6, -8) turns into -6
// and 8, the divisor is 2, and the result is -3/4. Zero becomes 0/1, because gcd(0, d) is d. The
// denominator must not be 0; callers rule that out first.
rational make(long long n, long long d) {
    if (d < 0) {
        n = -n;
        d = -d;
    }
    const long long g = std::gcd(n, d);
    return g > 1 ? rational{n / g, d / g} : rational{n, d};
}

// The cross products are formed before reducing: 1/2 + 1/3 is (3 + 2)/6 = 5/6. Operands must
// therefore be small enough for these products to fit a long long, not just the reduced result.
rational operator+(rational a, rational b) { return make(a.n * b.d + b.n * a.d, a.d * b.d); }
rational operator-(rational a, rational b) { return make(a.n * b.d - b.n * a.d, a.d * b.d); }
rational operator*(rational a, rational b) { return make(a.n * b.n, a.d * b.d); }
bool is_whole(rational a) { return a.d == 1; }
rational whole(long long n) { return {n, 1}; }

// Empty only for a zero divisor. A negative divisor needs no special case, since make() moves the
// sign: 3 ÷ (-3/4) gives 12/-3, which becomes -4.
std::optional<rational> divide(rational a, rational b) {
    if (b.n == 0) return std::nullopt;
    return make(a.n * b.d, a.d * b.n);
}

std::string text_of(rational a) { return a.d == 1 ? to_string(a.n) : to_string(a.n) + "/" + to_string(a.d); }

// A value c + k·x: enough for both sides of a linear equation and for plain expressions (k = 0).
struct linear {
    // For example, 3(x + 1) is held as c = 3 and k = 3. A k of 0 is how the rest of the code
    // recognises a value without x.
    rational c;
    rational k;
};

using parsed = std::expected<linear, std::string>;

// Reads + - × ÷, "of" (as in "15% of $37"), brackets, unary minus, whole numbers, fractions written
// n/d, percentages, "$" amounts, "kg", x with implicit multiplication (3x, 3(x + 1)) and powers
// written with <sup>.
class expression_parser {
  public:
    // The parser keeps only a view, so the text must outlive it, and one object reads one text
    // once. The reading methods share m_pos: they start there and leave it behind what they
    // consumed. Precedence comes from the call order, with sum() calling product(), then power(),
    // unary() and primary(), which returns to sum() for a bracket.
    explicit expression_parser(std::string_view text) : m_text(text) {}

    parsed parse_all() {
        auto value = sum();
        if (!value) return value;
        skip_spaces();
        // sum() simply stops at what it does not understand, so leftovers must be refused here. "3
        // 4" would otherwise be read as 3.
        if (m_pos != m_text.size()) return unexpected("unread text \"" + std::string(m_text.substr(m_pos)) + "\"");
        return value;
    }

  private:
    void skip_spaces() {
        while (m_pos < m_text.size() && m_text[m_pos] == ' ') ++m_pos;
    }
    // On a mismatch only leading blanks are consumed, so callers can try one token after another.
    // That skipping is also why product() has to look back at the previous character to tell "3x"
    // from "3 x".
    bool take(std::string_view token) {
        skip_spaces();
        if (m_text.substr(m_pos, token.size()) != token) return false;
        m_pos += token.size();
        return true;
    }
    bool at_digit() const { return m_pos < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_pos])); }
    // Returns 0 when there is no digit at all, so callers look for a digit first.
    long long digits() {
        long long value = 0;
        while (at_digit()) value = value * 10 + (m_text[m_pos++] - '0');
        return value;
    }

    parsed sum() {
        auto left = product();
        // Looping, rather than recursing to the right, makes subtraction group from the left: 10 -
        // 4 - 3 is (10 - 4) - 3 = 3. The loop also ends when `left` holds an error, which is then
        // returned.
        while (left) {
            const bool plus = take("+");
            if (!plus && !take("-")) break;
            auto right = product();
            if (!right) return right;
            left =
                plus ? linear{left->c + right->c, left->k + right->k} : linear{left->c - right->c, left->k - right->k};
        }
        return left;
    }

    static parsed multiply(const linear& a, const linear& b) {
        // With x on both sides the product would hold a square of x, which `linear` cannot
        // express. With x on one side at most, the k parts never meet: for 3(x + 1), c is 3·1 = 3
        // and k is 3·1 + 0·1 = 3.
        if (a.k.n != 0 && b.k.n != 0) return unexpected(std::string("x times x"));
        return linear{a.c * b.c, a.c * b.k + a.k * b.c};
    }

    // Multiplication, "of" and division share one level and group from the left, so 12 ÷ 3 × 2 is
    // 8. "15% of $37" becomes 3/20 × 37 = 111/20.
    parsed product() {
        auto left = power();
        while (left) {
            skip_spaces();
            // Implicit multiplication: 3x, 3(x + 1).
            const bool implicit = m_pos < m_text.size() && (m_text[m_pos] == 'x' || m_text[m_pos] == '(') &&
                                  m_pos > 0 && m_text[m_pos - 1] != ' ';
            // An implicit product consumes nothing here, because the x or the bracket is itself
            // the start of the next factor and power() must still see it. The test stands first so
            // that no token is taken in that case.
            if (implicit || take("×") || take("of ")) {
                auto right = power();
                if (!right) return right;
                left = multiply(*left, *right);
            } else if (take("÷")) {
                auto right = power();
                if (!right) return right;
                if (right->k.n != 0) return unexpected(std::string("division by x"));
                // Both parts are divided by the plain number: (2 + 4x) ÷ 2 gives c = 1 and k = 2.
                // Only the divisor has to be free of x.
                const auto c = divide(left->c, right->c);
                const auto k = divide(left->k, right->c);
                if (!c || !k) return unexpected(std::string("division by zero"));
                left = linear{*c, *k};
            } else {
                break;
            }
        }
        return left;
    }

    parsed power() {
        auto base = unary();
        if (!base || !take("<sup>")) return base;
        // The exponent is a full sum, so it may be a small calculation of its own; sum() stops at
        // the closing tag because that is no operator.
        auto exponent = sum();
        if (!exponent) return exponent;
        if (!take("</sup>")) return unexpected(std::string("unclosed <sup>"));
        // Only a whole exponent from 0 to 40 on a base without x is accepted. This keeps the loop
        // below short and makes exponent 0 give 1, the starting value.
        if (base->k.n != 0 || exponent->k.n != 0 || !is_whole(exponent->c) || exponent->c.n < 0 || exponent->c.n > 40) {
            return unexpected(std::string("unsupported power"));
        }
        rational value = whole(1);
        for (long long i = 0; i < exponent->c.n; ++i) value = value * base->c;
        return linear{value, whole(0)};
    }

    parsed unary() {
        if (take("-")) {
            auto inner = unary();
            // Negates both parts, so -(x + 2) becomes c = -2 and k = -1. The recursion lets signs
            // stack: two minus signs cancel out.
            if (inner) inner = linear{whole(0) - inner->c, whole(0) - inner->k};
            return inner;
        }
        return primary();
    }

    parsed primary() {
        if (take("(")) {
            auto inner = sum();
            if (!inner) return inner;
            if (!take(")")) return unexpected(std::string("unclosed bracket"));
            return inner;
        }
        if (take("x")) return linear{whole(0), whole(1)};
        // The dollar sign is optional and carries no arithmetic, so the result of take() is
        // dropped on purpose; "kg" below is treated the same way, without any conversion.
        take("$");
        if (!at_digit()) return unexpected("expected a number at \"" + std::string(m_text.substr(m_pos)) + "\"");
        rational value = whole(digits());
        // Decimals appear in worked solutions (5.55, 4.44), never in questions.
        if (m_pos + 1 < m_text.size() && m_text[m_pos] == '.' &&
            std::isdigit(static_cast<unsigned char>(m_text[m_pos + 1]))) {
            ++m_pos;
            // `scale` grows with every digit, which keeps leading zeros significant. For 5.55,
            // decimals is 55 and scale 100, and 5 + 11/20 is 111/20; for 5.05 the added part is
            // 5/100 = 1/20.
            long long scale = 1;
            long long decimals = 0;
            while (at_digit()) {
                decimals = decimals * 10 + (m_text[m_pos++] - '0');
                scale *= 10;
            }
            value = value + make(decimals, scale);
        }
        // A fraction is written without blanks around its bar; division is always ÷.
        if (m_pos + 1 < m_text.size() && m_text[m_pos] == '/' &&
            std::isdigit(static_cast<unsigned char>(m_text[m_pos + 1]))) {
            ++m_pos;
            const long long denominator = digits();
            // make() must not be handed a zero denominator, so the refusal comes before it is
            // called.
            if (denominator == 0) return unexpected(std::string("zero denominator"));
            value = make(value.n, denominator);
        }
        // Read after the number is complete, so the sign covers all of it: 15% becomes 15 × 1/100
        // = 3/20, ready for a following "of".
        if (take("%")) value = value * rational{1, 100};
        take("kg");
        return linear{value, whole(0)};
    }

    std::string_view m_text;
    // A byte offset, not a character count: × and ÷ take more than one byte in UTF-8. take() moves
    // it only past matched text, so it stays within the view.
    std::size_t m_pos = 0;
};

std::expected<rational, std::string> evaluate(std::string_view text) {
    auto value = expression_parser(text).parse_all();
    if (!value) return unexpected(value.error());
    // A plain expression has to be free of x; solve_problem() handles equations separately by
    // parsing their two sides.
    if (value->k.n != 0) return unexpected(std::string("x outside an equation"));
    return value->c;
}

// What the question asks for: a number, or a ratio p:q.
struct solution {
    // Unused for a ratio, which sets is_ratio and carries its two parts in p and q instead.
    // written_in() refuses a form that does not fit the kind of solution.
    rational value;
    bool is_ratio = false;
    long long p = 0;
    long long q = 0;
};

using solved = std::expected<solution, std::string>;

solved number(rational value) { return solution{value}; }
solved refuse(std::string why) { return unexpected(std::move(why)); }

// Fills a pattern in which "{}" stands for a number (optionally negative, optionally n/d) and "{w}"
// for a word; the whole text must be consumed.
struct filled {
    // Numbers and words are counted separately, in the order of their gaps in the pattern.
    // Rewording a pattern so that two gaps swap places also means swapping the indices in its
    // solver and the entries in its bounds.
    std::vector<rational> numbers;
    std::vector<std::string> words;
};

// Walks pattern and text side by side without ever going back: a gap takes as many letters or
// digits as it can, and the literal text after it must then follow. "Simplify the ratio {}:{}." on
// "Simplify the ratio 18:24." yields the numbers 18 and 24.
std::optional<filled> fill(std::string_view pattern, std::string_view text) {
    filled out;
    std::size_t t = 0;
    std::size_t p = 0;
    auto digit_at = [&](std::size_t i) { return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); };
    while (p < pattern.size()) {
        if (pattern.substr(p, 3) == "{w}") {
            const auto start = t;
            while (t < text.size() && std::isalpha(static_cast<unsigned char>(text[t]))) ++t;
            if (t == start) return std::nullopt;
            out.words.emplace_back(text.substr(start, t - start));
            p += 3;
        } else if (pattern.substr(p, 2) == "{}") {
            const bool negative = t < text.size() && text[t] == '-';
            if (negative) ++t;
            if (!digit_at(t)) return std::nullopt;
            long long n = 0;
            while (digit_at(t)) n = n * 10 + (text[t++] - '0');
            long long d = 1;
            // The slash belongs to the number only if a digit follows it; otherwise it is left for
            // the literal part of the pattern.
            if (t < text.size() && text[t] == '/' && digit_at(t + 1)) {
                ++t;
                d = 0;
                while (digit_at(t)) d = d * 10 + (text[t++] - '0');
                if (d == 0) return std::nullopt;
            }
            // The number is reduced here, so a solver sees 1/2 whether the text says 1/2 or 2/4.
            out.numbers.push_back(make(negative ? -n : n, d));
            p += 2;
        } else {
            if (t >= text.size() || text[t] != pattern[p]) return std::nullopt;
            ++t;
            ++p;
        }
    }
    // The pattern is used up, but trailing text means that the question says more than the pattern
    // knows, so it is no match.
    if (t != text.size()) return std::nullopt;
    return out;
}

using rule = std::function<solved(const filled&)>;

// The least and the most a number of a story may be: what a teacher would write (a class of at most
// 35, a bus of at most 70, counts a child holds).
struct bound {
    // Both ends are included. They are whole numbers even for fraction stories, where 0 to 1 is
    // the usual range.
    long long low;
    long long high;
};

struct template_rule {
    std::string_view pattern;
    // Called only after the numbers have passed their bounds, so a solver may rely on the ranges
    // listed beside it.
    rule solve;
    std::vector<bound> bounds = {};  // one per number, in order; none for the plain forms
};

// The first number outside its bound, as a readable text.
std::optional<std::string> out_of_bounds(const filled& f, const std::vector<bound>& bounds) {
    for (std::size_t i = 0; i < bounds.size() && i < f.numbers.size(); ++i) {
        const rational v = f.numbers[i];
        // Compares by multiplying out, which needs the positive denominator: 3/4 against 0..1
        // tests 3 < 0 and 3 > 4, and lies inside. Stopping at the shorter list means an entry
        // without bounds accepts all its numbers.
        if (v.n < bounds[i].low * v.d || v.n > bounds[i].high * v.d) {
            return "the number " + text_of(v) + " lies outside " + to_string(bounds[i].low) + ".." +
                   to_string(bounds[i].high);
        }
    }
    return std::nullopt;
}

// +1 for a word that adds, -1 for one that takes away, 0 for anything else.
int sign_of(const std::string& word) {
    // The result is used as a factor on the number in the story, so 0 must be refused before
    // solving; it would erase that number. Templates that fit only certain words test for them as
    // well, since this list covers several sentences.
    if (word == "add" || word == "adds" || word == "rose" || word == "risen" || word == "up") return 1;
    if (word == "subtract" || word == "subtracts" || word == "fell" || word == "fallen" || word == "down") return -1;
    return 0;
}

solved quotient(rational a, rational b) {
    auto value = divide(a, b);
    if (!value) return refuse("division by zero");
    return number(*value);
}

solved solve_linear(rational a, rational b, rational c) {
    // a·x + b = c
    auto x = divide(c - b, a);
    if (!x) return refuse("no single solution");
    return number(*x);
}

// The part at `which`, taken as a fraction of all parts: 35 in the ratio 2:5 has the sum 7, and
// the first share is 35 · 2 / 7 = 10. Because the parts must be positive, the sum cannot be 0 for
// the non-empty lists passed in; `which` must be a valid index.
solved share(const std::vector<rational>& parts, rational total, std::size_t which) {
    rational sum = whole(0);
    for (const auto part : parts) {
        if (!is_whole(part) || part.n <= 0) return refuse("ratio parts must be positive whole numbers");
        sum = sum + part;
    }
    return quotient(total * parts[which], sum);
}

solved simplified_ratio(rational a, rational b) {
    if (!is_whole(a) || !is_whole(b) || a.n <= 0 || b.n <= 0) return refuse("ratio of non-positive numbers");
    // 18:24 has the common divisor 6 and becomes 3:4. A divisor of 1 is refused, because a
    // question that asks to simplify would then have nothing to do.
    const long long g = std::gcd(a.n, b.n);
    if (g == 1) return refuse("the ratio is already simple");
    return solution{whole(0), true, a.n / g, b.n / g};
}

solved percent_of(rational percent, rational base) { return number(percent * base * rational{1, 100}); }

solved sum_of(const filled& f) { return number(f.numbers[0] + f.numbers[1]); }
solved product_of(const filled& f) { return number(f.numbers[0] * f.numbers[1]); }
solved quotient_of(const filled& f) { return quotient(f.numbers[0], f.numbers[1]); }
solved squared(const filled& f) { return number(f.numbers[0] * f.numbers[0]); }
solved cubed(const filled& f) { return number(f.numbers[0] * f.numbers[0] * f.numbers[0]); }
// The arguments swap places: these stories name the amount first and the percentage second, while
// percent_of() takes the percentage first. $60 and 15% give 15 · 60 / 100 = 9.
solved amount_percent(const filled& f) { return percent_of(f.numbers[1], f.numbers[0]); }

// What is left of a count: at least two, so that no story speaks of "1 books".
solved left_over(const filled& f) {
    const rational left = f.numbers[0] - f.numbers[1];
    if (left.n < 2) return refuse("fewer than two left");
    return number(left);
}

solved positive_difference(const filled& f) {
    const rational left = f.numbers[0] - f.numbers[1];
    // Looking at the numerator is enough for the sign, since the denominator is positive. 3/4 -
    // 1/2 leaves 1/4, while equal amounts leave 0 and are refused.
    if (left.n <= 0) return refuse("takes away all there is or more");
    return number(left);
}

// Distance over a time in hours that is a whole number of minutes.
solved speed(const filled& f) {
    // The reduced denominator must divide 60: 3/4 hour is 45 minutes and passes, 1/7 hour is
    // refused. Then 3/5 km in 3/4 hour gives 3/5 ÷ 3/4 = 4/5 km in one hour. A time of 0 passes
    // this line but is refused by quotient().
    if (60 % f.numbers[1].d != 0) return refuse("a time that is no whole number of minutes");
    return quotient(f.numbers[0], f.numbers[1]);
}

solved score_percent(rational score, rational total) {
    // Comparing numerators compares the values when both counts are whole. 12 right out of 16 then
    // gives 12 · 100 / 16 = 75.
    if (score.n > total.n) return refuse("more right than there were");
    return quotient(score * whole(100), total);
}

solved power_of(rational base, rational exponent) {
    // There is no upper limit here; the bounds of the calling templates keep the result small,
    // with 10 multiplied ten times as the largest case.
    if (!is_whole(exponent) || exponent.n < 2) return refuse("fewer than two factors");
    rational value = whole(1);
    for (long long i = 0; i < exponent.n; ++i) value = value * base;
    return number(value);
}

// A solution a story can have: a count of at least `least`, an age, a floor no deeper than `least`.
solved at_least(long long least, solved value) {
    // An error passes through untouched, so this can wrap a solver directly. The limit itself is
    // allowed: with a `least` of -4, floor -4 passes and -5 is refused. Multiplying by the
    // denominator keeps fractions right: 5/2 against 2 tests 5 < 4.
    if (value && (value->value.n < least * value->value.d)) return refuse("an answer below " + to_string(least));
    return value;
}

solved largest_share(const filled& f) {
    const std::vector<rational> parts = {f.numbers[1], f.numbers[2], f.numbers[3]};
    std::size_t largest = 0;
    for (std::size_t i = 1; i < 3; ++i) {
        // The strict comparison keeps the first of equal parts, which makes no difference to the
        // size of the share. Numerators suffice for whole parts, and share() refuses the others.
        if (parts[i].n > parts[largest].n) largest = i;
    }
    return share(parts, f.numbers[0], largest);
}

const std::vector<template_rule>& templates() {
    // Built once and never changed, so references into it stay valid while the program runs.
    // solve_problem() takes the first pattern that fits. Entries without bounds are the plain
    // forms; a new story needs bounds, or story_of() will not find it.
    static const std::vector<template_rule> all = {
        // Plain forms that are not a single expression.
        {"Share {} in the ratio {}:{}. How big is the {w} share?",
         [](const filled& f) -> solved {
             // The word gap accepts letters of any kind, so without this test every word other
             // than "first" would silently mean the second share.
             if (f.words[0] != "first" && f.words[0] != "second") return refuse("which share?");
             return share({f.numbers[1], f.numbers[2]}, f.numbers[0], f.words[0] == "first" ? 0 : 1);
         }},
        {"Share {} in the ratio {}:{}:{}. How big is the largest share?",
         [](const filled& f) -> solved {
             const std::vector<rational> parts = {f.numbers[1], f.numbers[2], f.numbers[3]};
             std::size_t largest = 0;
             for (std::size_t i = 1; i < 3; ++i) {
                 // No bounds protect this plain form, so fractions can get this far; multiplying
                 // out compares them properly before share() refuses them.
                 if (parts[i].n * parts[largest].d > parts[largest].n * parts[i].d) largest = i;
             }
             return share(parts, f.numbers[0], largest);
         }},
        {"Simplify the ratio {}:{}.", [](const filled& f) { return simplified_ratio(f.numbers[0], f.numbers[1]); }},
        {"If a:b = {}:{} and a = {}, what is b?",
         [](const filled& f) { return quotient(f.numbers[2] * f.numbers[1], f.numbers[0]); }},
        {"What percentage of {} is {}?",
         [](const filled& f) { return quotient(f.numbers[1] * whole(100), f.numbers[0]); }},

        // Arithmetic stories.
        {"Mia has {} stickers and is given {} more. How many stickers does she have now?",
         sum_of,
         {{2, 150}, {2, 150}}},
        {"A farmer picks {} apples in the morning and {} apples in the afternoon. How many apples does he pick in all?",
         sum_of,
         {{2, 50}, {2, 50}}},
        {"A class library had {} books and lent out {} of them. How many books are left?",
         left_over,
         {{10, 60}, {2, 58}}},
        {"A baker made {} cookies and sold {} of them. How many cookies are left?", left_over, {{10, 60}, {2, 58}}},
        {"A box holds {} pencils. How many pencils are in {} boxes?", product_of, {{2, 25}, {2, 12}}},
        {"{} children each have {} marbles. How many marbles do they have in all?", product_of, {{2, 10}, {2, 10}}},
        {"{} sweets are shared equally among {} children. How many sweets does each child get?",
         quotient_of,
         {{4, 100}, {2, 10}}},
        {"A class of {} pupils is split into teams of {}. How many teams are there?", quotient_of, {{12, 35}, {4, 5}}},
        {"A school sold {} tickets for the Friday concert and {} for the Saturday concert. How many tickets did it "
         "sell in all?",
         sum_of,
         {{20, 400}, {20, 400}}},
        {"A library had {} books and lent out {} of them. How many books are left?",
         left_over,
         {{100, 9999}, {20, 9997}}},
        {"A car trip is {} km long. After {} km, how many kilometres are left to drive?",
         left_over,
         {{100, 999}, {20, 997}}},
        {"A cinema has {} rows with {} seats in each row. How many seats are there?", product_of, {{2, 12}, {11, 25}}},
        {"{} pupils on a sports day are split into {} equal teams. How many pupils are in each team?",
         quotient_of,
         {{22, 300}, {2, 12}}},
        {"A farmer packs {} eggs into boxes of {}. How many boxes does she fill?", quotient_of, {{66, 300}, {6, 12}}},
        {"A football club sold {} tickets for one match and {} for the next. How many tickets did it sell for the two "
         "matches?",
         sum_of,
         {{1000, 9999}, {1000, 9999}}},
        {"A town library has {} story books and {} other books. How many books does it have?",
         sum_of,
         {{1000, 9999}, {1000, 9999}}},
        {"A flight is {} km long. After {} km, how many kilometres are left to fly?",
         left_over,
         {{1000, 9999}, {100, 9997}}},
        {"A farm packs {} crates with {} apples in each. How many apples does it pack?",
         product_of,
         {{12, 99}, {11, 30}}},
        {"A theatre sells {} tickets at ${} each. How many dollars does it take in?", product_of, {{12, 99}, {11, 30}}},
        {"A factory packs {} bottles into crates of {}. How many crates does it fill?",
         quotient_of,
         {{121, 1000}, {11, 25}}},
        {"A book of {} pages is read in {} days, the same number of pages each day. How many pages are read each day?",
         quotient_of,
         {{121, 1000}, {11, 25}}},

        // Fraction stories: parts of one litre, metre, cup or hour.
        {"A jug holds {} litre of juice and another {} litre is poured in. How many litres are in the jug now?",
         sum_of,
         {{0, 1}, {0, 1}}},
        {"Sam walks {} km to school and then {} km to the park. How many kilometres does he walk in all?",
         sum_of,
         {{0, 1}, {0, 1}}},
        {"Ann eats {} of a pizza and Ben eats {} of the same pizza. What fraction of the pizza do they eat together?",
         [](const filled& f) -> solved {
             const rational eaten = f.numbers[0] + f.numbers[1];
             // Eating exactly the whole pizza is refused too: 1/2 and 1/4 give 3/4 and pass, 1/2
             // and 1/2 do not.
             if (eaten.n >= eaten.d) return refuse("more than the whole pizza");
             return number(eaten);
         },
         {{0, 1}, {0, 1}}},
        {"A ribbon is {} metre long and {} metre is cut off. How many metres are left?",
         positive_difference,
         {{0, 1}, {0, 1}}},
        {"A bottle holds {} litre of water and Tom drinks {} litre. How many litres are left in the bottle?",
         positive_difference,
         {{0, 1}, {0, 1}}},
        {"A tank is {} full. After the garden is watered it is {} full. What fraction of the tank was used?",
         positive_difference,
         {{0, 1}, {0, 1}}},
        {"A recipe needs {} cup of sugar. How many cups of sugar are needed for {} of the recipe?",
         product_of,
         {{0, 1}, {0, 1}}},
        {"{} of a cake is left, and Ann eats {} of what is left. What fraction of the whole cake does she eat?",
         product_of,
         {{0, 1}, {0, 1}}},
        {"A flower bed is {} metre long and {} metre wide. What is its area in square metres?",
         product_of,
         {{0, 1}, {0, 1}}},
        {"A snail crawls {} metre in {} hour. How many metres does it crawl in one hour at the same speed?",
         speed,
         {{0, 1}, {0, 1}}},
        {"Ann runs {} km in {} hour. How many kilometres does she run in one hour at the same speed?",
         speed,
         {{0, 1}, {0, 1}}},

        // Percentage stories: tips, sales, price rises and interest a family would really see.
        {"A restaurant bill is ${} and a tip of {}% is added. How many dollars is the tip?",
         amount_percent,
         {{12, 240}, {10, 20}}},
        {"A jacket costs ${} and is reduced by {}% in a sale. How many dollars is the discount?",
         amount_percent,
         {{10, 500}, {5, 50}}},
        {"A bike costs ${} and its price goes up by {}%. By how many dollars does the price go up?",
         amount_percent,
         {{50, 500}, {5, 20}}},
        {"Ann saves ${} and the bank adds {}% interest at the end of the year. How many dollars of interest does she "
         "get?",
         amount_percent,
         {{20, 500}, {1, 5}}},
        {"A school has {} pupils and {}% of them walk to school. How many pupils walk to school?",
         amount_percent,
         {{20, 600}, {5, 80}}},
        {"A farmer has {} sheep and {}% of them are black. How many sheep are black?",
         amount_percent,
         {{20, 300}, {5, 80}}},
        {"{} people come to a concert and {}% of them buy a programme. How many people buy a programme?",
         amount_percent,
         {{20, 600}, {5, 80}}},
        {"A shop has {} kg of rice and sells {}% of it. How many kilograms of rice does it sell?",
         amount_percent,
         {{10, 400}, {3, 95}}},
        {"A trailer carries {} kg of sand and {}% of it is unloaded at the first stop. How many kilograms of sand are "
         "unloaded?",
         amount_percent,
         {{100, 400}, {3, 95}}},
        {"A farmer digs up {} kg of potatoes and {}% of them are too small to sell. How many kilograms are too small?",
         amount_percent,
         {{10, 400}, {3, 95}}},
        {"Sam got {} out of {} questions right in a quiz. What percentage of the questions did he get right?",
         [](const filled& f) { return score_percent(f.numbers[0], f.numbers[1]); },
         {{0, 80}, {10, 80}}},
        {"A basketball player takes {} shots and scores {} of them. What percentage of her shots does she score?",
         [](const filled& f) { return score_percent(f.numbers[1], f.numbers[0]); },
         {{10, 40}, {0, 40}}},

        // Power stories.
        {"A square tile has sides {} cm long. What is its area in square centimetres?", squared, {{2, 30}}},
        {"A square garden has sides {} m long. What is its area in square metres?", squared, {{2, 30}}},
        {"Chairs in a hall stand in {} rows of {} chairs. How many chairs are there?",
         [](const filled& f) -> solved {
             // This is a power story, so the number of rows must equal the number of chairs in a
             // row; other products are left to the stories for multiplication.
             if (f.numbers[0].n != f.numbers[1].n) return refuse("not a square");
             return number(f.numbers[0] * f.numbers[1]);
         },
         {{2, 30}, {2, 30}}},
        {"A cube has edges {} cm long. What is its volume in cubic centimetres?", cubed, {{2, 15}}},
        {"A big cube is built from small cubes, {} along each edge. How many cubes does it take?", cubed, {{2, 10}}},
        {"A cube-shaped tank has edges {} dm long. How many litres of water does it hold, if one litre fills one cubic "
         "decimetre?",
         cubed,
         {{2, 12}}},
        {"A machine starts with the number 1 and multiplies its number by {} each time it runs. What number does it "
         "show after {} runs?",
         [](const filled& f) { return power_of(f.numbers[0], f.numbers[1]); },
         {{2, 10}, {2, 10}}},
        {"A cell splits into two cells every hour. Starting from one cell, how many cells are there after {} hours?",
         [](const filled& f) { return power_of(whole(2), f.numbers[0]); },
         {{2, 10}}},
        {"A sheet of paper is folded in half {} times. How many layers thick is the folded paper?",
         [](const filled& f) { return power_of(whole(2), f.numbers[0]); },
         {{2, 7}}},
        {"A message starts with one person. In each round, everyone who got it in the last round sends it to {} new "
         "people. How many people get it in round {}?",
         [](const filled& f) { return power_of(f.numbers[0], f.numbers[1]); },
         {{2, 5}, {2, 6}}},

        // Linear equation stories.
        {"I think of a number and {w} {}. The result is {}. What was my number?",
         [](const filled& f) -> solved {
             // The word decides the sign of the step: "add 7" with result 12 solves x + 7 = 12 and
             // gives 5, while "subtract 7" solves x - 7 = 12 and gives 19.
             const int sign = sign_of(f.words[0]);
             if (sign == 0) return refuse("unknown step " + f.words[0]);
             return solve_linear(whole(1), f.numbers[0] * whole(sign), f.numbers[1]);
         },
         {{2, 20}, {-30, 30}}},
        {"In {} years Ann will be {} years old. How old is she now?",
         [](const filled& f) { return at_least(2, solve_linear(whole(1), f.numbers[0], f.numbers[1])); },
         {{2, 20}, {4, 30}}},
        {"The temperature {w} by {} degrees and is now {}°C. What was the temperature at first, in °C?",
         [](const filled& f) -> solved {
             const int sign = sign_of(f.words[0]);
             // sign_of() would also accept "add" or "up", which do not fit this sentence, so the
             // two words that do are tested by name.
             if (f.words[0] != "rose" && f.words[0] != "fell") return refuse("unknown change " + f.words[0]);
             return solve_linear(whole(1), f.numbers[0] * whole(sign), f.numbers[1]);
         },
         {{2, 20}, {-30, 30}}},
        {"A lift goes {w} {} floors and stops at floor {}. Floors below the ground floor have negative numbers. On "
         "which floor did it start?",
         [](const filled& f) -> solved {
             if (f.words[0] != "up" && f.words[0] != "down") return refuse("unknown way " + f.words[0]);
             // Works backwards from the stop: down 3 floors to floor -1 solves x - 3 = -1, so the
             // start was floor 2. The bounds limit only the floor it stops at, so the start needs
             // its own lower limit.
             return at_least(-4, solve_linear(whole(1), f.numbers[0] * whole(sign_of(f.words[0])), f.numbers[1]));
         },
         {{2, 20}, {-4, 30}}},
        {"I think of a number, multiply it by {} and then {w} {}. The result is {}. What was my number?",
         [](const filled& f) -> solved {
             const int sign = sign_of(f.words[0]);
             if (sign == 0) return refuse("unknown step " + f.words[0]);
             // The numbers are the factor, the step and the result: multiply by 3, subtract 4,
             // result 11 solves 3x - 4 = 11 and gives 5.
             return solve_linear(f.numbers[0], f.numbers[1] * whole(sign), f.numbers[2]);
         },
         {{2, 9}, {2, 20}, {-120, 120}}},
        {"Tom buys {} notebooks and a pen that costs ${}. He pays ${} in all. How many dollars does one notebook cost?",
         [](const filled& f) { return at_least(1, solve_linear(f.numbers[0], f.numbers[1], f.numbers[2])); },
         {{2, 9}, {2, 20}, {4, 200}}},
        {"A taxi charges ${} to start and ${} for each kilometre. A ride costs ${}. How many kilometres long was the "
         "ride?",
         [](const filled& f) { return at_least(2, solve_linear(f.numbers[1], f.numbers[0], f.numbers[2])); },
         {{2, 20}, {2, 9}, {4, 200}}},
        {"Mia has {} bags with the same number of marbles in each, and {} loose marbles. She has {} marbles in all. "
         "How many marbles are in each bag?",
         [](const filled& f) { return at_least(2, solve_linear(f.numbers[0], f.numbers[1], f.numbers[2])); },
         {{2, 9}, {2, 20}, {4, 200}}},
        {"I think of a number, {w} {} and then multiply the result by {}. The result is {}. What was my number?",
         [](const filled& f) -> solved {
             // Here the step comes before the factor, so numbers[0] is b and numbers[1] is a.
             // Multiplying out the bracket gives a linear form: add 4, multiply by 3, result 27
             // becomes 3x + 12 = 27, so x is 5.
             const int sign = sign_of(f.words[0]);
             if (sign == 0) return refuse("unknown step " + f.words[0]);
             // a·(x + b) = c
             return solve_linear(f.numbers[1], f.numbers[1] * f.numbers[0] * whole(sign), f.numbers[2]);
         },
         {{2, 9}, {2, 6}, {-120, 120}}},
        {"{} friends each buy a sandwich and a drink that costs ${}. Together they pay ${}. How many dollars does one "
         "sandwich cost?",
         [](const filled& f) {
             // Every friend pays for a drink, so its price counts once per friend: 3 friends, $2
             // drinks and $21 in all solve 3x + 6 = 21, and a sandwich costs $5.
             return at_least(1, solve_linear(f.numbers[0], f.numbers[0] * f.numbers[1], f.numbers[2]));
         },
         {{2, 6}, {2, 9}, {4, 200}}},
        {"Ann and Ben think of the same number. Ann multiplies it by {} and then {w} {}; Ben multiplies it by {} and "
         "then {w} {}. They get the same result. What is the number?",
         [](const filled& f) -> solved {
             // Both steps carry their own word. Moving the x terms to one side leaves the
             // difference of the factors: 5x + 2 = 3x + 8 becomes 2x + 2 = 8, so x is 3. Equal
             // factors leave 0, and solve_linear() refuses.
             const int first = sign_of(f.words[0]);
             const int second = sign_of(f.words[1]);
             if (first == 0 || second == 0) return refuse("unknown step");
             // a·x + b = c·x + d
             return solve_linear(f.numbers[0] - f.numbers[2], f.numbers[1] * whole(first),
                                 f.numbers[3] * whole(second));
         },
         {{3, 10}, {2, 15}, {2, 6}, {1, 60}}},
        {"Ann has {} full boxes of pencils and {} loose pencils. Ben has {} full boxes of the same size and {} loose "
         "pencils. They have the same number of pencils. How many pencils are in a full box?",
         [](const filled& f) {
             // The same shape with boxes for x: 5 boxes and 2 loose against 3 boxes and 8 loose
             // solve 2x + 2 = 8, so a box holds 3.
             return at_least(2, solve_linear(f.numbers[0] - f.numbers[2], f.numbers[1], f.numbers[3]));
         },
         {{3, 10}, {2, 15}, {2, 6}, {1, 60}}},

        // Negative number stories: temperatures, bank balances, heights and floors.
        {"At 6 am the temperature was {}°C. By noon it had {w} by {} degrees. What was the temperature at noon, in °C?",
         [](const filled& f) -> solved {
             if (f.words[0] != "risen" && f.words[0] != "fallen") return refuse("unknown change " + f.words[0]);
             return number(f.numbers[0] + f.numbers[1] * whole(sign_of(f.words[0])));
         },
         {{-15, 10}, {2, 15}}},
        {"At midnight the temperature was {}°C. By noon it had risen by {} degrees. What was the temperature at noon, "
         "in °C?",
         sum_of,
         {{-15, -1}, {2, 20}}},
        {"Ann's bank account is overdrawn: her balance is -${}. She pays in ${}. What is her balance now, in dollars?",
         [](const filled& f) { return number(f.numbers[1] - f.numbers[0]); },
         {{5, 60}, {2, 80}}},
        {"Ann has ${} in her bank account and spends ${} by card. What is her balance now, in dollars?",
         [](const filled& f) { return number(f.numbers[0] - f.numbers[1]); },
         {{2, 40}, {3, 60}}},
        {"A diver is {} m below sea level, at {} m. She swims up {} m. At what height is she now, in metres?",
         [](const filled& f) -> solved {
             // The story states the depth twice, once as a positive distance and once as a
             // negative height. The two must cancel out, as 12 and -12 do, or the story
             // contradicts itself.
             if ((f.numbers[0] + f.numbers[1]).n != 0) return refuse("two different depths");
             const rational height = f.numbers[1] + f.numbers[2];
             // Reaching the surface, height 0, is refused as well, so the answer stays negative.
             if (height.n >= 0) return refuse("swims up out of the water");
             return number(height);
         },
         {{3, 30}, {-30, -3}, {2, 29}}},
        {"The top of a cliff is {} m above sea level and a diver is {} m below sea level, at {} m. How many metres "
         "higher than the diver is the top of the cliff?",
         [](const filled& f) -> solved {
             if ((f.numbers[1] + f.numbers[2]).n != 0) return refuse("two different depths");
             // Subtracts the signed height, not the depth: a cliff of 20 m and a diver at -5 m are
             // 20 - (-5) = 25 m apart.
             return number(f.numbers[0] - f.numbers[2]);
         },
         {{2, 40}, {2, 20}, {-20, -2}}},
        {"A lift is on floor {} and goes down {} floors. Floors below the ground floor have negative numbers. Which "
         "floor is it on now?",
         [](const filled& f) -> solved {
             const rational floor = f.numbers[0] - f.numbers[1];
             // The bounds hold for the start and the number of floors, but not for their
             // difference: floor -3 down 15 would be -18. Floor -5 is the lowest accepted.
             if (floor.n < -5) return refuse("deeper than five floors below ground");
             return number(floor);
         },
         {{-3, 12}, {2, 15}}},
        {"At noon it was {}°C and at midnight it was {}°C. By how many degrees did the temperature fall?",
         [](const filled& f) -> solved {
             const rational fall = f.numbers[0] - f.numbers[1];
             if (fall.n <= 0) return refuse("the temperature did not fall");
             return number(fall);
         },
         {{-5, 15}, {-15, -1}}},
        {"The temperature changes by {}°C every hour. What is the total change after {} hours, in °C?",
         product_of,
         {{-6, -1}, {2, 10}}},
        {"A submarine dives, so its height changes by {} m every minute. How many metres higher was it {} minutes ago?",
         // The change per minute times a time in the past (a negative number of minutes), seen from now.
         [](const filled& f) { return number(f.numbers[0] * (whole(0) - f.numbers[1])); },
         {{-9, -2}, {2, 10}}},
        {"The temperature fell by {} degrees in {} hours, by the same amount each hour. What was the change in "
         "temperature each hour, in °C?",
         [](const filled& f) { return quotient(whole(0) - f.numbers[0], f.numbers[1]); },
         {{2, 48}, {2, 6}}},
        {"A diver swims down, so her height changes by {} m every minute. How many minutes does it take her to get "
         "from sea level to {} m?",
         [](const filled& f) { return at_least(1, quotient(f.numbers[1], f.numbers[0])); },
         {{-5, -2}, {-50, -4}}},

        // Order of operations stories.
        {"Tom has {} marbles and buys {} bags with {} marbles in each. How many marbles does he have now?",
         [](const filled& f) { return number(f.numbers[0] + f.numbers[1] * f.numbers[2]); },
         {{2, 12}, {2, 12}, {2, 12}}},
        {"A farmer has {} loose eggs and {} boxes of {} eggs. How many eggs does she have?",
         [](const filled& f) { return number(f.numbers[0] + f.numbers[1] * f.numbers[2]); },
         {{2, 12}, {2, 12}, {2, 12}}},
        {"Each of {} teams has {} girls and {} boys. How many children are there altogether?",
         [](const filled& f) { return number(f.numbers[0] * (f.numbers[1] + f.numbers[2])); },
         {{2, 12}, {2, 17}, {2, 17}}},
        {"A shop has {} boxes of {} apples and sells {} apples. How many apples are left?",
         [](const filled& f) { return at_least(2, number(f.numbers[0] * f.numbers[1] - f.numbers[2])); },
         {{2, 12}, {2, 12}, {2, 12}}},
        {"A teacher has {} packs of {} pencils and hands out {} pencils. How many pencils are left?",
         [](const filled& f) { return at_least(2, number(f.numbers[0] * f.numbers[1] - f.numbers[2])); },
         {{2, 12}, {2, 12}, {2, 12}}},
        {"{} friends each have {} cards and each gives away {}. How many cards do they have left in total?",
         [](const filled& f) -> solved {
             // Giving away as many cards as a friend has would leave 0, so equality is refused
             // too; the bounds alone allow it, for example with 4 and 4.
             if (f.numbers[2].n >= f.numbers[1].n) return refuse("gives away every card or more");
             return number(f.numbers[0] * (f.numbers[1] - f.numbers[2]));
         },
         {{2, 12}, {4, 24}, {2, 12}}},
        {"A bus has {} passengers. At a stop, {} groups of {} people get on and {} people get off. How many passengers "
         "are on the bus now?",
         [](const filled& f) -> solved {
             // The limit is tested at the fullest moment, before anyone gets off. 12 passengers
             // and 4 groups of 12 make 60 and pass; 10 and 6 groups of 11 make 76 and are refused,
             // however many get off.
             const rational most = f.numbers[0] + f.numbers[1] * f.numbers[2];
             if (most.n > 70) return refuse("more than a bus holds");
             return at_least(2, number(most - f.numbers[3]));
         },
         {{2, 12}, {2, 12}, {2, 12}, {2, 12}}},
        {"{} boys and {} girls are split into {} teams of equal size. How many children are in each team?",
         [](const filled& f) { return quotient(f.numbers[0] + f.numbers[1], f.numbers[2]); },
         {{2, 46}, {2, 46}, {2, 6}}},
        {"A gardener plants {} rows of {} tulips and {} rows of {} daisies. How many flowers does she plant?",
         [](const filled& f) { return number(f.numbers[0] * f.numbers[1] + f.numbers[2] * f.numbers[3]); },
         {{2, 12}, {2, 12}, {2, 12}, {2, 12}}},
        {"Adult tickets cost ${} and child tickets cost ${}. How many dollars do {} adult tickets and {} child tickets "
         "cost?",
         [](const filled& f) { return number(f.numbers[0] * f.numbers[2] + f.numbers[1] * f.numbers[3]); },
         {{2, 12}, {2, 12}, {2, 12}, {2, 12}}},

        // Ratio stories.
        {"Ann and Ben share {} sweets in the ratio {}:{}. How many sweets does {w} get?",
         [](const filled& f) -> solved {
             if (f.words[0] != "Ann" && f.words[0] != "Ben") return refuse("who?");
             // The total is the first number here and the ratio follows, while the paint story
             // below names the ratio first and the total last.
             return share({f.numbers[1], f.numbers[2]}, f.numbers[0], f.words[0] == "Ann" ? 0 : 1);
         },
         {{4, 250}, {1, 9}, {1, 9}}},
        {"Blue and yellow paint are mixed in the ratio {}:{} to make {} litres of green paint. How many litres of {w} "
         "paint are used?",
         [](const filled& f) -> solved {
             if (f.words[0] != "blue" && f.words[0] != "yellow") return refuse("which paint?");
             return share({f.numbers[0], f.numbers[1]}, f.numbers[2], f.words[0] == "blue" ? 0 : 1);
         },
         {{1, 9}, {1, 9}, {4, 60}}},
        {"A recipe uses {} g of sugar for every {} g of flour. What is the ratio of sugar to flour in its simplest "
         "form?",
         [](const filled& f) -> solved {
             // Equal amounts are refused along with larger ones, so the first part of the ratio is
             // the smaller one.
             if (f.numbers[0].n >= f.numbers[1].n) return refuse("as much sugar as flour or more");
             return simplified_ratio(f.numbers[0], f.numbers[1]);
         },
         {{20, 1100}, {20, 1100}}},
        {"A class has {} boys and {} girls. What is the ratio of boys to girls in its simplest form?",
         [](const filled& f) -> solved {
             const long long pupils = (f.numbers[0] + f.numbers[1]).n;
             // The bounds limit boys and girls separately, but a believable class depends on their
             // sum: 12 and 18 make 30 and give 2:3, while 4 and 6 make 10 and are refused.
             if (pupils < 15 || pupils > 35) return refuse("a class of fewer than 15 or more than 35");
             return simplified_ratio(f.numbers[0], f.numbers[1]);
         },
         {{2, 33}, {2, 33}}},
        {"A car park holds {} cars and {} vans. What is the ratio of cars to vans in its simplest form?",
         [](const filled& f) { return simplified_ratio(f.numbers[0], f.numbers[1]); },
         {{2, 120}, {2, 120}}},
        {"In a class the ratio of boys to girls is {}:{}. There are {} boys. How many girls are there?",
         [](const filled& f) -> solved {
             // Scales the ratio by the known side: 3:4 with 12 boys gives 12 · 4 / 3 = 16 girls.
             // The size of the class, 28 here, can only be tested once that is known.
             auto girls = quotient(f.numbers[2] * f.numbers[1], f.numbers[0]);
             if (!girls) return girls;
             const long long pupils = (girls->value + f.numbers[2]).n;
             if (pupils < 15 || pupils > 35) return refuse("a class of fewer than 15 or more than 35");
             return girls;
         },
         {{1, 9}, {1, 9}, {2, 33}}},
        {"Orange squash is mixed with water in the ratio {}:{}. How many millilitres of water go with {} ml of squash?",
         [](const filled& f) { return quotient(f.numbers[2] * f.numbers[1], f.numbers[0]); },
         {{1, 9}, {1, 9}, {20, 1000}}},
        {"Three friends share {} stickers in the ratio {}:{}:{}. How many stickers does the friend with the largest "
         "share get?",
         [](const filled& f) { return largest_share(f); },
         {{6, 300}, {1, 9}, {1, 9}, {1, 9}}},
        {"Three children share {} marbles in the ratio {}:{}:{}. How many marbles does the child with the largest "
         "share get?",
         [](const filled& f) { return largest_share(f); },
         {{6, 300}, {1, 9}, {1, 9}, {1, 9}}},
    };
    return all;
}

solved solve_problem(std::string_view text) {
    constexpr std::string_view solve_prefix = "Solve for x: ";
    if (text.starts_with(solve_prefix)) {
        if (!text.ends_with(".")) return refuse("the equation does not end its sentence");
        // Drops the prefix and the full stop. The stop has to go because the parser would report
        // it as unread text.
        const auto rest = text.substr(solve_prefix.size(), text.size() - solve_prefix.size() - 1);
        const auto equals = rest.find(" = ");
        // A second " = " makes the text a chain rather than an equation, and splitting at the
        // first would hide it.
        if (equals == std::string_view::npos || rest.find(" = ", equals + 1) != std::string_view::npos) {
            return refuse("not one equation");
        }
        auto left = expression_parser(rest.substr(0, equals)).parse_all();
        auto right = expression_parser(rest.substr(equals + 3)).parse_all();
        if (!left) return refuse(left.error());
        if (!right) return refuse(right.error());
        // Brings everything to the left: 3x + 5 = 20 becomes 3x - 15 = 0, so x is 15/3 = 5. When x
        // cancels out, the factor is 0 and solve_linear() refuses.
        return solve_linear(left->k - right->k, left->c - right->c, whole(0));
    }
    for (const auto& t : templates()) {
        // The first pattern that fits decides. If its bounds or its solver refuse, the question is
        // refused, and no later pattern or plain expression is tried.
        auto f = fill(t.pattern, text);
        if (!f) continue;
        if (const auto outside = out_of_bounds(*f, t.bounds))
            return refuse("a teacher would not write it: " + *outside);
        return t.solve(*f);
    }
    constexpr std::string_view what_is = "What is ";
    if (text.starts_with(what_is) && text.ends_with("?")) {
        // Cuts away "What is " and the question mark, so the parser gets the bare expression, such
        // as "15% of $37".
        auto value = evaluate(text.substr(what_is.size(), text.size() - what_is.size() - 1));
        if (!value) return refuse(value.error());
        return number(*value);
    }
    return refuse("no known question shape");
}

enum class form { whole_number, signed_whole_number, fraction, money, one_decimal, percent, ratio };

struct form_sentence {
    // Begins with a blank, so cutting this text off the question leaves the body ending exactly at
    // its own punctuation.
    std::string_view text;
    form kind;
    // Values that the sentence shows as samples. work_out() refuses a question whose answer is one
    // of them, since the wording would give it away.
    std::vector<std::string_view> examples;
};

// The closing sentences as a student reads them; each names the exact form of the answer.
const std::vector<form_sentence>& form_sentences() {
    static const std::vector<form_sentence> all = {
        {" Give your answer as a whole number.", form::whole_number, {}},
        {" Give your answer as a whole number, with a minus sign if it is negative.", form::signed_whole_number, {}},
        {" Give your answer as a fraction in lowest terms, like 3/4; write a value above 1 as an improper "
         "fraction, like 7/4.",
         form::fraction,
         {"3/4", "7/4"}},
        {" Give your answer in dollars with two decimals, like 12.50.", form::money, {"12.50"}},
        {" Give your answer rounded to one decimal place.", form::one_decimal, {}},
        {" Give your answer as a whole number, without the % sign.", form::percent, {}},
        {" Give your answer as a:b in lowest terms, like 2:3.", form::ratio, {"2:3"}},
    };
    return all;
}

std::expected<std::string, std::string> written_in(form kind, const solution& s) {
    // Both directions matter: a ratio cannot be written as a number, and a number has no p and q
    // to write.
    if ((kind == form::ratio) != s.is_ratio) return unexpected(std::string("the form does not fit the question"));
    const rational v = s.value;
    switch (kind) {
        case form::ratio:
            return to_string(s.p) + ":" + to_string(s.q);
        case form::whole_number:
            // Zero is accepted here. A negative value needs the signed form, so that its closing
            // sentence tells the student about the minus sign.
            if (!is_whole(v) || v.n < 0) return unexpected("not a whole number: " + text_of(v));
            return to_string(v.n);
        case form::signed_whole_number:
            if (!is_whole(v)) return unexpected("not a whole number: " + text_of(v));
            return to_string(v.n);
        case form::percent:
            // Accepts 1 to 99 only, so a score of nothing or of everything is refused here even
            // though the bounds of the quiz story let it through.
            if (!is_whole(v) || v.n <= 0 || v.n >= 100) return unexpected("not a whole percentage: " + text_of(v));
            return to_string(v.n);
        case form::fraction:
            // The value is already in lowest terms, so text_of() can write it directly, and a
            // value above 1 comes out as an improper fraction such as 7/4. Zero counts as whole
            // and is refused with the others.
            if (is_whole(v) || v.n < 0) return unexpected("a fraction is asked for, the value is " + text_of(v));
            return text_of(v);
        case form::money: {
            // Works in whole cents: 111/20 dollars are 555 cents and are written 5.55. A part of a
            // cent is refused instead of rounded. The added "0" keeps two digits, so 5 cents give
            // 0.05.
            const rational cents = v * whole(100);
            if (!is_whole(cents) || cents.n < 0) return unexpected("not an amount of money: " + text_of(v));
            const long long rest = cents.n % 100;
            return to_string(cents.n / 100) + "." + (rest < 10 ? "0" : "") + to_string(rest);
        }
        case form::one_decimal: {
            // Integer division rounds toward zero, which equals the floor used below only for
            // values that are not negative.
            if (v.n < 0) return unexpected(std::string("negative measure"));
            if (is_whole(v)) return unexpected("asks for rounding of the whole number " + text_of(v));
            // Half up: floor(10·v + 1/2) = floor((20n + d) / 2d).
            const long long tenths = (20 * v.n + v.d) / (2 * v.d);
            // 37/8 is 4.625: (740 + 8)/16 is 46, written 4.6. A result like 4.0 is refused,
            // because it would look like a whole number with a needless decimal.
            if (tenths % 10 == 0) return unexpected("rounds to a whole number: " + text_of(v));
            return to_string(tenths / 10) + "." + to_string(tenths % 10);
        }
    }
    return unexpected(std::string("unknown form"));
}

// A count of 0 or 1 before a plural noun ("after 0 runs", "1 apples") reads wrongly.
std::optional<std::string> odd_count(std::string_view text) {
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        const char c = text[i];
        if (c != '0' && c != '1') continue;
        // The digit must stand alone: the 0 of "10 apples", the 1 of "3/1 litres" and the 1 of
        // "0.1 litres" are parts of longer numbers, not counts.
        const bool starts = i == 0 || !(std::isdigit(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '/' ||
                                        text[i - 1] == '.' || text[i - 1] == '-');
        if (!starts || text[i + 1] != ' ') continue;
        std::size_t end = i + 2;
        while (end < text.size() && std::islower(static_cast<unsigned char>(text[end]))) ++end;
        // A lower-case word of at least two letters that ends in s is taken for a plural, so "1
        // apples" is reported and "1 apple" is not.
        if (end > i + 3 && text[end - 1] == 's') return std::string(text.substr(i, end - i));
    }
    return std::nullopt;
}

// A question worked out: its solution and the answer written in the form it names.
struct worked {
    solution value;
    std::string answer;
};

// Refuses early what makes a question unfit whatever its value is: no closing sentence, two of
// them, or odd wording. The form is applied only after solving, and the comparison with the sample
// values comes last, because it needs the finished text.
std::expected<worked, std::string> work_out(std::string_view question) {
    const form_sentence* closing = nullptr;
    for (const auto& sentence : form_sentences()) {
        // At most one sentence can match. They all begin with the same words and contain them only
        // once, so none is the ending of another.
        if (question.ends_with(sentence.text)) closing = &sentence;
    }
    if (closing == nullptr) return unexpected(std::string("no sentence names the answer's form"));
    const auto body = question.substr(0, question.size() - closing->text.size());
    if (body.find("Give your answer") != std::string_view::npos) return unexpected(std::string("two form sentences"));
    if (const auto odd = odd_count(body)) return unexpected("reads oddly: \"" + *odd + "\"");

    const auto solved_problem = solve_problem(body);
    if (!solved_problem) return unexpected(solved_problem.error());
    auto answer = written_in(closing->kind, *solved_problem);
    if (!answer) return unexpected(answer.error());
    for (const auto example : closing->examples) {
        if (*answer == example) return unexpected("the form's example " + std::string(example) + " is the answer");
    }
    return worked{*solved_problem, *answer};
}

// One member of a chain: a number, or the parts of a ratio.
using member_value = std::vector<rational>;

// These characters mean that the text behind the last digit still belongs to the calculation. The
// signs × and ÷ are missing because a single char cannot hold them; without_unit() searches for
// them as strings.
bool is_operator_char(char c) { return std::string_view("+-()/:$%").find(c) != std::string_view::npos; }

// `text` without a unit word after its last number: "46 stickers" -> "46", "-5 °C" -> "-5".
std::string_view without_unit(std::string_view text) {
    const auto last_digit = text.find_last_of("0123456789");
    // A unit must be separated by a blank, so "15%" and "3x" stay whole, as does a text that ends
    // in its last digit.
    if (last_digit == std::string_view::npos || last_digit + 1 >= text.size() || text[last_digit + 1] != ' ') {
        return text;
    }
    const auto tail = text.substr(last_digit + 1);
    for (const char c : tail) {
        // Returning the full text leaves the decision to the parser: "2 + x" must keep its second
        // half, and cutting it would compare the wrong value.
        if (is_operator_char(c)) return text;
    }
    if (tail.find(" x") != std::string_view::npos || tail.find("×") != std::string_view::npos ||
        tail.find("÷") != std::string_view::npos) {
        return text;
    }
    return text.substr(0, last_digit + 1);
}

// A colon separates the parts of a ratio, so "2:3" gives two values and a text without one gives a
// single value. The known x is put into the parsed form: 3x + 5 with x = 5 gives 5 + 3 · 5 = 20.
// An empty part is refused by the parser.
std::expected<member_value, std::string> member_of(std::string_view text, rational x) {
    member_value parts;
    std::size_t start = 0;
    for (;;) {
        const auto colon = text.find(':', start);
        const auto part = text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        auto value = expression_parser(part).parse_all();
        if (!value) return unexpected("cannot read \"" + std::string(part) + "\": " + value.error());
        parts.push_back(value->c + value->k * x);
        if (colon == std::string_view::npos) return parts;
        start = colon + 1;
    }
}

// Equal numbers, or ratios with proportional parts.
bool same_value(const member_value& a, const member_value& b) {
    if (a.size() != b.size()) return false;
    // Comparing the fields is enough because both fractions are in lowest terms.
    if (a.size() == 1) return a[0].n == b[0].n && a[0].d == b[0].d;
    for (std::size_t i = 1; i < a.size(); ++i) {
        // Compares each part with the first one by multiplying crosswise: 18:24 and 3:4 match,
        // since 18 · 4 and 24 · 3 are both 72.
        const rational left = a[0] * b[i];
        const rational right = a[i] * b[0];
        if (left.n != right.n || left.d != right.d) return false;
    }
    return true;
}

// Whether `rounded`, written with `places` decimals, is `exact` rounded half up.
bool rounds_to(rational exact, rational rounded, int places) {
    // For 37/8 and 4.6 with one place, scale is 10 and scaled 185/4; half_up is (370 + 4)/8 = 46,
    // and 46/10 reduces to 23/5, the same as 4.6. The sign test in the return is needed because
    // the division only rounds down for values from 0 upward.
    long long scale = 1;
    for (int i = 0; i < places; ++i) scale *= 10;
    const rational scaled = exact * whole(scale);
    // floor(scaled + 1/2) for a non-negative value.
    const long long half_up = (2 * scaled.n + scaled.d) / (2 * scaled.d);
    const rational target = make(half_up, scale);
    return exact.n >= 0 && target.n == rounded.n && target.d == rounded.d;
}

// Counts the digits as written, so 4.60 has two places although its value is that of 4.6. A text
// without a dot has none and is checked as rounding to a whole number.
int decimals_in(std::string_view text) {
    const auto dot = text.find('.');
    if (dot == std::string_view::npos) return 0;
    int count = 0;
    while (dot + 1 + count < text.size() && std::isdigit(static_cast<unsigned char>(text[dot + 1 + count]))) ++count;
    return count;
}

// The last member of a chain: its text without a unit, and its value.
struct chain_end {
    // A copy rather than a view, so it does not depend on the step it was read from.
    // check_solution() compares this text, not the value, with the answer.
    std::string text;
    member_value value;
};

// Checks one chain; returns its last member.
std::expected<chain_end, std::string> check_chain(std::string_view chain, rational x) {
    struct link {
        std::string_view member;
        // Set for the member behind the sign, because that is the one claimed to be rounded.
        bool rounding;  // the link before this member is " ≈ "
    };
    std::vector<link> links;
    bool rounding = false;
    for (;;) {
        const auto equals = chain.find(" = ");
        const auto about = chain.find(" ≈ ");
        // npos is the largest possible value, so the minimum is the nearer link if there is one,
        // and npos only when neither is left.
        const auto next = std::min(equals, about);
        if (next == std::string_view::npos) {
            // Only the last member may carry a unit word; earlier ones go to the parser as they
            // are, which knows just "$", "%" and "kg".
            links.push_back({without_unit(chain), rounding});
            break;
        }
        links.push_back({chain.substr(0, next), rounding});
        rounding = next == about;
        // The sign ≈ is longer than one byte in UTF-8, so its length comes from the literal, while
        // " = " is three bytes.
        chain.remove_prefix(next + (rounding ? std::string_view(" ≈ ").size() : 3));
    }
    // Starts as an error so that the first member has nothing to be compared with. The list holds
    // at least one member, so a value has replaced it by the time it is read at the end.
    std::expected<member_value, std::string> previous = unexpected(std::string("empty chain"));
    for (const auto& l : links) {
        auto value = member_of(l.member, x);
        if (!value) return unexpected(value.error());
        if (previous) {
            if (l.rounding) {
                // Members are compared with their direct neighbour: in "37/8 = 4.625 ≈ 4.6" the
                // last is tested as a rounding of 4.625, to the one decimal it shows. Ratios
                // cannot be rounded.
                if (previous->size() != 1 || value->size() != 1 ||
                    !rounds_to((*previous)[0], (*value)[0], decimals_in(l.member))) {
                    return unexpected("\"" + std::string(l.member) + "\" is not the value before it, rounded");
                }
            } else if (!same_value(*previous, *value)) {
                return unexpected("\"" + std::string(l.member) + "\" does not equal the value before it");
            }
        }
        previous = std::move(value);
    }
    return chain_end{std::string(links.back().member), *previous};
}

}  // namespace

std::expected<std::string, std::string> solve_question(std::string_view question) {
    auto result = work_out(question);
    if (!result) return unexpected(result.error());
    return result->answer;
}

// Finds the story by its wording alone: nothing is solved and the bounds are not tested, so a
// question that solve_question() refuses may still have a story. The pattern with its gaps is
// returned, which is the same for all questions of that story.
std::expected<std::string, std::string> story_of(std::string_view question) {
    const auto end = question.find(" Give your answer");
    if (end == std::string_view::npos) return unexpected(std::string("no sentence names the answer's form"));
    const auto body = question.substr(0, end);
    for (const auto& t : templates()) {
        // The plain forms carry no bounds; only the stories do.
        if (!t.bounds.empty() && fill(t.pattern, body)) return std::string(t.pattern);
    }
    return unexpected(std::string("no story reads it"));
}

std::expected<void, std::string> check_solution(std::string_view question, std::span<const std::string> steps) {
    // The question is solved first, independently of the steps, and its value then stands for x in
    // all of them.
    const auto result = work_out(question);
    if (!result) return unexpected("cannot solve the question: " + result.error());
    if (steps.empty()) return unexpected(std::string("no steps"));
    // Holds the end of the most recent step that worked something out. A step of pure prose clears
    // it, so the solution has to finish with a calculation.
    std::optional<chain_end> last;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::string_view text = steps[i];
        const std::string where = "step " + std::to_string(i + 1) + " \"" + steps[i] + "\": ";
        const auto colon = text.find(": ");
        if (colon == std::string_view::npos) {
            // Without ": " there is no chain to check, so an equals or rounding sign here would be
            // a claim that goes untested.
            if (text.find('=') != std::string_view::npos || text.find("≈") != std::string_view::npos) {
                return unexpected(where + "works something out without \"Prose: chain.\"");
            }
            last.reset();
            continue;
        }
        if (!text.ends_with(".")) return unexpected(where + "does not end its sentence");
        // The chain starts at the first ": ", so a calculation before it would escape the check.
        if (text.substr(0, colon).find('=') != std::string_view::npos) return unexpected(where + "\"=\" in its prose");
        // Leaves out the two characters of ": " and the full stop: "Add them: 2 + 3 = 5." yields
        // "2 + 3 = 5". The tests above guarantee that all three are there, so the length cannot
        // wrap around.
        auto end = check_chain(text.substr(colon + 2, text.size() - colon - 3), result->value.value);
        if (!end) return unexpected(where + end.error());
        last = std::move(*end);
    }
    if (!last) return unexpected(std::string("the last step works nothing out"));
    // The answer itself, not only its value: a ratio or fraction in lowest terms, the rounded decimal.
    std::string_view written = last->text;
    // Money answers are written without the dollar sign, while a step may show it. The rest must
    // match letter by letter: 6/8 does not pass for 3/4, nor 12.5 for 12.50.
    if (written.starts_with("$")) written.remove_prefix(1);
    if (written != result->answer) {
        return unexpected("the last step ends in " + last->text + ", not in the answer " + result->answer);
    }
    return {};
}

}  // namespace quorvix::server::answer_check
