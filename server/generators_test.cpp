/*
 * Tests question generation by working out each plain exercise a second time from its text and
 * comparing the result with the stated answer. A table maps each topic name to a checker that
 * parses the question with a regex, recomputes it in integer arithmetic and reports the offending
 * pair on failure. Bracketed expressions go through a small parser of their own. The parameterised
 * tests run once per listed topic and look up the checker by that name, so a new topic needs an
 * entry in the table. Word problems are compared with their plain twins instead of being parsed.
 */
#include "generators.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <numeric>
#include <regex>

namespace quorvix::server {
namespace {

using checker = std::function<::testing::AssertionResult(const std::string& question, const std::string& answer)>;

::testing::AssertionResult fail(const std::string& question, const std::string& answer) {
    return ::testing::AssertionFailure() << "question \"" << question << "\" answer \"" << answer << "\"";
}

// The group must have matched and hold digits with at most a sign: std::stoll throws on empty text
// and on values beyond long long.
long long number(const std::ssub_match& m) { return std::stoll(m.str()); }

// Accepts "0", "42" and "-7" but not "", "+5" or "007". Checkers call it before std::stoll on an
// answer, which would otherwise throw or accept trailing text.
bool is_integer_text(const std::string& text) { return std::regex_match(text, std::regex("-?(0|[1-9][0-9]*)")); }

// An operator other than the first three is taken as division, so b must not be zero then. The
// quotient is truncated, which is why callers deal with remainders themselves.
long long apply(long long a, const std::string& op, long long b) {
    if (op == "+") return a + b;
    if (op == "-") return a - b;
    if (op == "×") return a * b;
    return a / b;
}

// A small recursive-descent evaluator for + - × ÷ and brackets, written apart from the generators.
class expression {
  public:
    // The grammar has one method per precedence level: sum calls product, product calls factor,
    // and factor returns to sum inside brackets. m_pos moves forward through the text, so an
    // object evaluates its text once.
    explicit expression(std::string text) : m_text(std::move(text)) {}
    std::optional<long long> evaluate() {
        auto value = sum();
        skip_spaces();
        // Leftover text is an error: "2 + 3 4" stops before the 4 and yields nullopt instead of 5.
        if (!value || m_pos != m_text.size()) return std::nullopt;
        return value;
    }

  private:
    void skip_spaces() {
        while (m_pos < m_text.size() && m_text[m_pos] == ' ') ++m_pos;
    }
    // Tokens are strings because × and ÷ take more than one byte in UTF-8. On a mismatch only
    // blanks have been consumed, so the caller can try another token.
    bool take(const std::string& token) {
        skip_spaces();
        if (m_text.compare(m_pos, token.size(), token) != 0) return false;
        m_pos += token.size();
        return true;
    }
    // Looping and folding into left makes the operators left-associative: 10 - 4 - 3 gives 6, then
    // 3. Recursing on the right side would give 9.
    std::optional<long long> sum() {
        auto left = product();
        while (left) {
            if (take("+")) {
                auto right = product();
                if (!right) return std::nullopt;
                *left += *right;
            } else if (take("-")) {
                auto right = product();
                if (!right) return std::nullopt;
                *left -= *right;
            } else {
                break;
            }
        }
        return left;
    }
    std::optional<long long> product() {
        auto left = factor();
        while (left) {
            if (take("×")) {
                auto right = factor();
                if (!right) return std::nullopt;
                *left *= *right;
            } else if (take("÷")) {
                auto right = factor();
                // Division must come out exactly at each step, so 7 ÷ 2 × 2 is rejected at 7 ÷ 2.
                // The zero test has to precede the remainder.
                if (!right || *right == 0 || *left % *right != 0) return std::nullopt;
                *left /= *right;
            } else {
                break;
            }
        }
        return left;
    }
    // Numbers are unsigned here; a leading minus has no rule and gives nullopt.
    std::optional<long long> factor() {
        if (take("(")) {
            auto inner = sum();
            if (!inner || !take(")")) return std::nullopt;
            return inner;
        }
        skip_spaces();
        const auto start = m_pos;
        while (m_pos < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_pos]))) ++m_pos;
        // No digit was read, as in "3 + " or "()", so there is no operand to return.
        if (start == m_pos) return std::nullopt;
        return std::stoll(m_text.substr(start, m_pos - start));
    }

    std::string m_text;
    std::size_t m_pos = 0;
};

const std::map<std::string, checker>& checkers() {
    // Built on the first call and kept for the whole run, so references to its checkers stay
    // valid.
    static const std::map<std::string, checker> all = {
        {"Arithmetic",
         [](const std::string& q, const std::string& a) {
             std::smatch m;
             if (!std::regex_match(q, m, std::regex(R"(What is (\d+) (\+|-|×|÷) (\d+)\?)")) || !is_integer_text(a)) {
                 return fail(q, a);
             }
             // apply would truncate 7 ÷ 2 to 3, so a remainder has to be ruled out first.
             if (m[2] == "÷" && number(m[1]) % number(m[3]) != 0) return fail(q, a);
             return apply(number(m[1]), m[2], number(m[3])) == std::stoll(a) && std::stoll(a) >= 0
                        ? ::testing::AssertionSuccess()
                        : fail(q, a);
         }},
        {"Fractions",
         [](const std::string& q, const std::string& a) {
             std::smatch m;
             if (!std::regex_match(
                     q, m,
                     std::regex(
                         R"(What is (\d+)/(\d+) (\+|-|×|÷) (\d+)/(\d+)\? Give your answer as a fraction in its simplest form\.)"))) {
                 return fail(q, a);
             }
             const long long an = number(m[1]), ad = number(m[2]), bn = number(m[4]), bd = number(m[5]);
             long long n = 0, d = 0;
             // Each case leaves the exact result unreduced in n/d. For 1/2 ÷ 3/4 that is 4/6, and
             // the answer 2/3 passes below because 2 * 6 == 4 * 3.
             if (m[3] == "+") n = an * bd + bn * ad, d = ad * bd;
             if (m[3] == "-") n = an * bd - bn * ad, d = ad * bd;
             if (m[3] == "×") n = an * bn, d = ad * bd;
             if (m[3] == "÷") n = an * bd, d = ad * bn;
             std::smatch typed;
             if (!std::regex_match(a, typed, std::regex(R"((0|[1-9]\d*)(?:/([1-9]\d*))?)"))) return fail(q, a);
             const long long tn = number(typed[1]);
             // A whole-number answer has no second group, and converting the empty match would
             // throw.
             const long long td = typed[2].matched ? number(typed[2]) : 1;
             // Same value, lowest terms, and a whole number is written without "/1".
             const bool lowest = std::gcd(tn, td) == 1 || (tn == 0 && td == 1);
             const bool no_unit_denominator = !typed[2].matched || td > 1;
             return tn * d == n * td && lowest && no_unit_denominator ? ::testing::AssertionSuccess() : fail(q, a);
         }},
        {"Percentages",
         [](const std::string& q, const std::string& a) {
             std::smatch m;
             std::smatch typed;
             if (!std::regex_match(q, m, std::regex(R"(What is (\d+)% of (\d+)\?)")) ||
                 !std::regex_match(a, typed, std::regex(R"((0|[1-9]\d*)(?:\.(\d?[1-9]))?)"))) {
                 return fail(q, a);
             }
             // The decimals are read as hundredths so that no floating point is needed. For 15% of
             // 50 the answer 7.5 becomes "50" cents and 750 hundredths, equal to 15 * 50. The
             // regex admits no trailing zero, so 7.50 is refused.
             std::string cents = typed[2].matched ? typed[2].str() : "0";
             if (cents.size() == 1 && typed[2].matched) cents += "0";
             const long long hundredths = number(typed[1]) * 100 + std::stoll(cents);
             return hundredths == number(m[1]) * number(m[2]) ? ::testing::AssertionSuccess() : fail(q, a);
         }},
        {"Powers",
         [](const std::string& q, const std::string& a) {
             std::smatch m;
             if (!std::regex_match(q, m, std::regex(R"(What is (\d+)<sup>(\d+)</sup>\?)")) || !is_integer_text(a)) {
                 return fail(q, a);
             }
             long long value = 1;
             // Integer multiplication keeps the power exact, and an exponent of 0 leaves 1.
             for (long long i = 0; i < number(m[2]); ++i) value *= number(m[1]);
             return value == std::stoll(a) ? ::testing::AssertionSuccess() : fail(q, a);
         }},
        {"Linear Equations",
         [](const std::string& q, const std::string& a) {
             std::smatch m;
             if (!std::regex_match(q, m, std::regex(R"(Solve for x: (\d+)x ([+-]) (\d+) = (-?\d+))")) ||
                 !is_integer_text(a)) {
                 return fail(q, a);
             }
             const long long x = std::stoll(a);
             // The sign is captured apart from the digits, so it is put back here. In 3x - 5 = 7,
             // b is -5 and x = 4 satisfies 12 - 5 = 7.
             const long long b = m[2] == "-" ? -number(m[3]) : number(m[3]);
             return number(m[1]) * x + b == number(m[4]) ? ::testing::AssertionSuccess() : fail(q, a);
         }},
        {"Negative Numbers",
         [](const std::string& q, const std::string& a) {
             std::smatch m;
             const std::string operand = R"((\(-\d+\)|\d+))";
             // Each operand contributes exactly one capture group, its inner brackets being
             // escaped literals, so the operator is group 2 and the second operand group 3.
             if (!std::regex_match(q, m, std::regex("What is " + operand + R"( (\+|-|×|÷) )" + operand + R"(\?)")) ||
                 !is_integer_text(a)) {
                 return fail(q, a);
             }
             auto value = [](std::string text) {
                 // Strips the brackets: "(-7)" becomes "-7".
                 if (text.front() == '(') text = text.substr(1, text.size() - 2);
                 return std::stoll(text);
             };
             const long long x = value(m[1]);
             const long long y = value(m[3]);
             if (x >= 0 && y >= 0) return fail(q, a);  // the topic is about negative numbers
             // Multiplying back demands an exact quotient. Truncation would let -2 pass for (-12)
             // ÷ 5, but 5 * -2 is -10.
             if (m[2] == "÷") return x == y * std::stoll(a) ? ::testing::AssertionSuccess() : fail(q, a);
             return apply(x, m[2], y) == std::stoll(a) ? ::testing::AssertionSuccess() : fail(q, a);
         }},
        {"Order of Operations",
         [](const std::string& q, const std::string& a) {
             std::smatch m;
             if (!std::regex_match(q, m, std::regex(R"(What is (.+)\?)")) || !is_integer_text(a)) return fail(q, a);
             const auto value = expression(m[1]).evaluate();
             return value && *value == std::stoll(a) && *value >= 0 ? ::testing::AssertionSuccess() : fail(q, a);
         }},
        {"Ratios",
         [](const std::string& q, const std::string& a) {
             std::smatch m;
             if (std::regex_match(
                     q, m, std::regex(R"(Share (\d+) in the ratio (\d+):(\d+)\. How big is the second share\?)"))) {
                 const long long total = number(m[1]), first = number(m[2]), second = number(m[3]);
                 // Cross-multiplied to avoid a truncating division: sharing 20 as 2:3 gives 12,
                 // and 12 * 5 == 20 * 3.
                 return is_integer_text(a) && std::stoll(a) * (first + second) == total * second
                            ? ::testing::AssertionSuccess()
                            : fail(q, a);
             }
             std::smatch typed;
             if (!std::regex_match(q, m,
                                   std::regex(R"(Simplify the ratio (\d+):(\d+)\. Write your answer as a:b\.)")) ||
                 !std::regex_match(a, typed, std::regex(R"(([1-9]\d*):([1-9]\d*))"))) {
                 return fail(q, a);
             }
             const long long x = number(typed[1]), y = number(typed[2]);
             // Coprime terms with equal cross products are the one lowest form: 6:4 must become
             // 3:2, since 3 * 4 == 2 * 6, while 2:3 fails.
             return std::gcd(x, y) == 1 && x * number(m[2]) == y * number(m[1]) ? ::testing::AssertionSuccess()
                                                                                : fail(q, a);
         }},
    };
    return all;
}

// Collects runs of digits as text. A minus sign is dropped, so (-7) yields "7" and a story may
// express the sign in words.
std::multiset<std::string> numbers_in(const std::string& text) {
    std::multiset<std::string> out;
    const std::regex digits(R"(\d+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), digits); it != std::sregex_iterator(); ++it) {
        out.insert(it->str());
    }
    return out;
}

class GeneratorTest : public ::testing::TestWithParam<std::string> {};

TEST_P(GeneratorTest, PlainAnswersAgreeWithAnIndependentEvaluation) {
    const auto& check = checkers().at(GetParam());
    // A fixed seed makes a failure repeatable.
    std::mt19937_64 rng(20261216);
    const auto questions = generate_questions(GetParam(), 300, question_style::plain, rng);
    ASSERT_TRUE(questions);
    ASSERT_EQ(questions->size(), 300u);
    for (const auto& q : *questions) EXPECT_TRUE(check(q.question, q.answer));
}

TEST_P(GeneratorTest, WordProblemsCarryTheSameMathsAsThePlainOnes) {
    // Two engines with equal seeds, because drawing questions advances the engine and a shared one
    // would reach the second call in a different state.
    std::mt19937_64 plain_rng(99);
    std::mt19937_64 word_rng(99);
    const auto plain = generate_questions(GetParam(), 100, question_style::plain, plain_rng);
    const auto word = generate_questions(GetParam(), 100, question_style::word, word_rng);
    // Both optionals must hold a value before the loop dereferences them.
    ASSERT_TRUE(plain && word);
    for (std::size_t i = 0; i < plain->size(); ++i) {
        const auto& p = (*plain)[i];
        const auto& w = (*word)[i];
        EXPECT_EQ(w.answer, p.answer);
        // Every number of the exercise appears in the story (which may add a few of its own).
        const auto in_story = numbers_in(w.question);
        for (const auto& n : numbers_in(p.question)) {
            EXPECT_TRUE(in_story.contains(n))
                << n << " missing from \"" << w.question << "\" for \"" << p.question << "\"";
        }
        // Answers are what a student types: no markup, no surrounding blanks.
        EXPECT_EQ(w.answer.find_first_of("<> "), std::string::npos) << w.answer;
    }
}

TEST_P(GeneratorTest, TheSameSeedGivesTheSameQuestions) {
    std::mt19937_64 a(5);
    std::mt19937_64 b(5);
    const auto first = generate_questions(GetParam(), 20, question_style::plain, a);
    const auto second = generate_questions(GetParam(), 20, question_style::plain, b);
    ASSERT_TRUE(first && second);
    for (std::size_t i = 0; i < first->size(); ++i) EXPECT_EQ((*first)[i].question, (*second)[i].question);
}

INSTANTIATE_TEST_SUITE_P(EveryTopic, GeneratorTest, ::testing::ValuesIn(topic_names()), [](const auto& info) {
    std::string name = info.param;
    // GoogleTest allows no spaces in parameter names, so "Linear Equations" becomes
    // "LinearEquations".
    std::erase(name, ' ');
    return name;
});

TEST(Generators, EveryListedTopicHasAnIndependentCheckAndUnknownTopicsHaveNone) {
    EXPECT_GE(topic_names().size(), 8u);
    for (const auto& topic : topic_names()) EXPECT_TRUE(checkers().contains(topic)) << topic;
    std::mt19937_64 rng(1);
    EXPECT_FALSE(generate_questions("Alchemy", 3, question_style::plain, rng));
    // Zero questions for a known topic is an empty vector, as distinct from the nullopt for an
    // unknown one.
    EXPECT_EQ(generate_questions("Ratios", 0, question_style::word, rng)->size(), 0u);
}

}  // namespace
}  // namespace quorvix::server
