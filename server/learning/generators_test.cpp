#include "learning/generators.hpp"
#include "test/test_question_solver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <optional>
#include <set>

namespace quorvix::server {
namespace {

using answer_check::solve_question;

constexpr std::string_view k_fraction_form =
    " Give your answer as a fraction in lowest terms, like 3/4; write a value above 1 as an improper fraction, "
    "like 7/4.";
constexpr std::string_view k_money_form = " Give your answer in dollars with two decimals, like 12.50.";
constexpr std::string_view k_whole_form = " Give your answer as a whole number.";

// The solver must refuse what a student could not answer by typing the expected text, or it would
// prove nothing about the generators.
TEST(QuestionSolver, SolvesWhatItCanReadAndRefusesWhatReadsWrongly) {
    struct example {
        std::string question;
        std::string answer;  // empty: the solver must refuse the question
    };
    const std::vector<example> cases = {
        {"What is 15% of $37?" + std::string(k_money_form), "5.55"},
        {"What is 20% of $40?" + std::string(k_money_form), "8.00"},
        {"A jacket costs $333 and is reduced by 50% in a sale. How many dollars is the discount?" +
             std::string(k_money_form),
         "166.50"},
        {"What is 12% of 37 kg? Give your answer rounded to one decimal place.", "4.4"},
        {"What is 1/3 + 1/6?" + std::string(k_fraction_form), "1/2"},
        {"What is 5/6 ÷ 1/3?" + std::string(k_fraction_form), "5/2"},
        {"Solve for x: 5x + 3 = 2x - 12. Give your answer as a whole number, with a minus sign if it is negative.",
         "-5"},
        {"Solve for x: 3(x - 4) = -21. Give your answer as a whole number, with a minus sign if it is negative.", "-3"},
        {"What is 3<sup>4</sup>?" + std::string(k_whole_form), "81"},
        {"What is (8 + 4) × 3 - 2 ÷ 2?" + std::string(k_whole_form), "35"},
        {"What is (-6) × 4? Give your answer as a whole number, with a minus sign if it is negative.", "-24"},
        {"Simplify the ratio 12:20. Give your answer as a:b in lowest terms, like 2:3.", "3:5"},
        {"Share 90 in the ratio 2:3:4. How big is the largest share?" + std::string(k_whole_form), "40"},
        {"Sam got 18 out of 24 questions right in a quiz. What percentage of the questions did he get right? Give "
         "your answer as a whole number, without the % sign.",
         "75"},
        {"I think of a number, subtract 4 and then multiply the result by 3. The result is 6. What was my number? "
         "Give your answer as a whole number, with a minus sign if it is negative.",
         "6"},
        // What the solver must refuse:
        {"What is 2 + 3?", ""},                                                        // no form named
        {"What is 1/2 + 1/2?" + std::string(k_fraction_form), ""},                     // a whole number as a fraction
        {"What is 1/2 + 1/4?" + std::string(k_fraction_form), ""},                     // the example is the answer
        {"What is 7 - 9?" + std::string(k_whole_form), ""},                            // negative, not said so
        {"What is 45% of 11 kg? Give your answer rounded to one decimal place.", ""},  // 4.95 rounds to 5.0
        {"Simplify the ratio 12:18. Give your answer as a:b in lowest terms, like 2:3.", ""},  // the example again
        {"A machine starts with the number 1 and multiplies its number by 3 each time it runs. What number does it "
         "show after 0 runs?" +
             std::string(k_whole_form),
         ""},
        {"A restaurant bill is $40 and a tip of 80% is added. How many dollars is the tip?" + std::string(k_money_form),
         ""},
        {"A shop has 3 boxes of 4 apples and sells 1 apples. How many apples are left?" + std::string(k_whole_form),
         ""},
        {"Some rice weighing 1/4 kg is packed into bags that each hold 1/2 kg. How many bags does it fill?" +
             std::string(k_fraction_form),
         ""},
        {"A snail crawls 4/11 metre in 3/7 hour. How many metres does it crawl in one hour at the same speed?" +
             std::string(k_fraction_form),
         ""},
        {"7 sweets are shared equally among 2 children. How many sweets does each child get?" +
             std::string(k_whole_form),
         ""},
        // Numbers a teacher would not write: a class of 40, a bus of 92, more sugar than flour, 600
        // stickers, a basement 24 floors down.
        {"A class of 40 pupils is split into teams of 5. How many teams are there?" + std::string(k_whole_form), ""},
        {"A bus has 12 passengers. At a stop, 10 groups of 8 people get on and 2 people get off. How many "
         "passengers are on the bus now?" +
             std::string(k_whole_form),
         ""},
        {"A recipe uses 300 g of sugar for every 200 g of flour. What is the ratio of sugar to flour in its simplest "
         "form? Give your answer as a:b in lowest terms, like 2:3.",
         ""},
        {"Mia has 600 stickers and is given 45 more. How many stickers does she have now?" + std::string(k_whole_form),
         ""},
        {"A lift goes up 20 floors and stops at floor -4. Floors below the ground floor have negative numbers. On "
         "which floor did it start? Give your answer as a whole number, with a minus sign if it is negative.",
         ""},
        {"A class has 20 boys and 24 girls. What is the ratio of boys to girls in its simplest form? Give your answer "
         "as a:b in lowest terms, like 2:3.",
         ""},
    };
    for (const auto& c : cases) {
        const auto solved = solve_question(c.question);
        if (c.answer.empty()) {
            EXPECT_FALSE(solved) << c.question << " -> " << solved.value_or("");
        } else {
            ASSERT_TRUE(solved) << c.question << ": " << solved.error();
            EXPECT_EQ(*solved, c.answer) << c.question;
        }
    }
}

// The solution checker must catch a wrong step, a last step that is not the answer as asked, and
// working written outside a chain, or it would prove nothing about the worked solutions.
TEST(QuestionSolver, ChecksEveryStepOfAWorkedSolution) {
    struct example {
        std::string question;
        std::vector<std::string> steps;
        bool holds;
    };
    const std::string equation =
        "Solve for x: 3x + 4 = 19. Give your answer as a whole number, with a minus sign if it is negative.";
    const std::string kg = "What is 12% of 37 kg? Give your answer rounded to one decimal place.";
    const std::string ratio = "Simplify the ratio 12:20. Give your answer as a:b in lowest terms, like 2:3.";
    const std::string fraction = "What is 1/3 + 1/6?" + std::string(k_fraction_form);
    const std::vector<example> cases = {
        {fraction, {"Write both over 6: 1/3 + 1/6 = 2/6 + 1/6.", "Add: 2/6 + 1/6 = 3/6 = 1/2.", "Answer: 1/2."}, true},
        {fraction, {"Add: 2/6 + 1/6 = 4/6.", "Answer: 1/2."}, false},
        {fraction, {"Add: 1/3 + 1/6 = 1/2.", "Answer: 2/4."}, false},
        {fraction, {"Add: 1/3 + 1/6 = 1/2.", "The answer is one half."}, false},
        {fraction, {"So 1/3 + 1/6 = 1/2.", "Answer: 1/2."}, false},
        {kg, {"Work it out: 12% of 37 kg = 12 × 37 ÷ 100 = 4.44 kg.", "Round: 4.44 ≈ 4.4.", "Answer: 4.4 kg."}, true},
        {kg, {"Work it out: 12% of 37 kg = 4.44 kg.", "Round: 4.44 ≈ 4.5.", "Answer: 4.5 kg."}, false},
        {kg, {"Work it out: 12% of 37 kg = 4.44 kg.", "Answer: 4.44 kg."}, false},
        {equation, {"Subtract 4: 3x = 19 - 4 = 15.", "Divide by 3: x = 15 ÷ 3 = 5.", "Answer: x = 5."}, true},
        {equation, {"Add 4: 3x = 19 + 4 = 23.", "Answer: x = 5."}, false},
        {ratio, {"Divide both by 4: 12:20 = 3:5.", "Answer: 3:5."}, true},
        {ratio, {"Divide both by 2: 12:20 = 6:10.", "Answer: 6:10."}, false},
        {ratio, {"Divide both by 4: 12:20 = 3:4.", "Answer: 3:4."}, false},
    };
    for (const auto& c : cases) {
        const auto checked = answer_check::check_solution(c.question, c.steps);
        EXPECT_EQ(checked.has_value(), c.holds)
            << c.question << " / " << c.steps.front() << ": " << (checked ? "holds" : checked.error());
    }
}

std::vector<question_pair> generate(const std::string& topic, std::size_t amount, question_style style,
                                    std::uint64_t seed) {
    // As the server does for a request with seed=S: a fresh engine seeded with S alone.
    std::mt19937_64 engine(seed);
    auto questions = generate_questions(topic, amount, style, engine);
    EXPECT_TRUE(questions);
    return questions.value_or(std::vector<question_pair>{});
}

class GeneratorTest : public ::testing::TestWithParam<std::string> {};

// Every question of both endpoints, over thousands of seeds: the answer is what the independent
// solver works out from the text alone and writes in the form the question names; the two
// endpoints agree; no set repeats a question. Sets of 5 (the app's assessments) and of 50.
TEST_P(GeneratorTest, EveryAnswerIsWhatTheQuestionTextGivesInTheFormItNames) {
    int failures = 0;
    auto check_sets = [&](std::uint64_t seeds, std::size_t amount) {
        for (std::uint64_t seed = 0; seed < seeds && failures < 20; ++seed) {
            const auto plain = generate(GetParam(), amount, question_style::plain, seed);
            const auto word = generate(GetParam(), amount, question_style::word, seed);
            ASSERT_EQ(plain.size(), amount);
            ASSERT_EQ(word.size(), amount);
            std::set<std::string> plain_seen;
            std::set<std::string> word_seen;
            for (std::size_t i = 0; i < amount; ++i) {
                for (const auto* q : {&plain[i], &word[i]}) {
                    const auto solved = solve_question(q->question);
                    if (!solved || *solved != q->answer) {
                        ++failures;
                        ADD_FAILURE() << "seed " << seed << ": \"" << q->question << "\" answer \"" << q->answer
                                      << "\" solver: " << (solved ? *solved : solved.error());
                    }
                }
                EXPECT_EQ(word[i].answer, plain[i].answer) << "seed " << seed;
                EXPECT_TRUE(plain_seen.insert(plain[i].question).second) << "repeat: " << plain[i].question;
                EXPECT_TRUE(word_seen.insert(word[i].question).second) << "repeat: " << word[i].question;
            }
        }
    };
    check_sets(3000, 5);
    check_sets(200, 50);
}

// Whether `text` holds `word` with no letter or digit right before or after it.
bool holds_word(std::string_view text, std::string_view word) {
    const auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        const auto end = at + word.size();
        if ((at == 0 || !word_char(text[at - 1])) && (end == text.size() || !word_char(text[end]))) return true;
    }
    return false;
}

// The key a question's closing sentence calls for.
struct expected_key {
    std::string_view sentence;
    std::string_view kind;
    bool lowest_terms;
    std::optional<int> places;
};

const std::vector<expected_key>& expected_keys() {
    static const std::vector<expected_key> all = {
        {" Give your answer as a whole number.", "integer", false, std::nullopt},
        {" Give your answer as a whole number, with a minus sign if it is negative.", "integer", false, std::nullopt},
        {k_fraction_form, "fraction", true, std::nullopt},
        {k_money_form, "money", false, std::nullopt},
        {" Give your answer rounded to one decimal place.", "decimal", false, 1},
        {" Give your answer as a whole number, without the % sign.", "percent", false, std::nullopt},
        {" Give your answer as a:b in lowest terms, like 2:3.", "ratio", true, std::nullopt},
    };
    return all;
}

// Every question of both endpoints carries a hint that does not give the answer away, a worked
// solution whose every step the solver checks and whose last step states the answer, and the key
// its closing sentence calls for, with the answer as its value.
TEST_P(GeneratorTest, EveryQuestionCarriesAHintAWorkedSolutionAndItsKey) {
    int failures = 0;
    for (std::uint64_t seed = 0; seed < 1500 && failures < 20; ++seed) {
        for (const auto style : {question_style::plain, question_style::word}) {
            for (const auto& q : generate(GetParam(), 5, style, seed)) {
                const auto fail = [&](const std::string& what) {
                    ++failures;
                    ADD_FAILURE() << "seed " << seed << ": \"" << q.question << "\": " << what;
                };
                if (q.hint.empty()) fail("no hint");
                if (holds_word(q.hint, q.answer)) fail("the hint \"" + q.hint + "\" gives the answer away");
                if (q.solution.empty()) {
                    fail("no solution");
                    continue;
                }
                if (!holds_word(q.solution.back(), q.answer)) fail("the last step does not state the answer");
                if (const auto checked = answer_check::check_solution(q.question, q.solution); !checked) {
                    fail("solution: " + checked.error());
                }
                EXPECT_EQ(q.key.value, q.answer);
                const auto want = std::ranges::find_if(
                    expected_keys(), [&](const expected_key& k) { return q.question.ends_with(k.sentence); });
                ASSERT_NE(want, expected_keys().end()) << q.question;
                EXPECT_EQ(q.key.kind, want->kind) << q.question;
                EXPECT_EQ(q.key.lowest_terms, want->lowest_terms) << q.question;
                EXPECT_EQ(q.key.places, want->places) << q.question;
                // Equations name their unknown; the answer step of a plain equation says "x = …".
                const bool equation = GetParam() == "Linear Equations";
                EXPECT_EQ(q.key.variable, equation ? "x" : "") << q.question;
                // A unit the solution names is one the key accepts.
                for (const auto& unit : q.key.units) EXPECT_FALSE(unit.empty()) << q.question;
                if (q.key.kind == "money") {
                    EXPECT_TRUE(q.solution.back().ends_with(" $" + q.answer + ".")) << q.solution.back();
                } else if (!q.key.units.empty()) {
                    EXPECT_TRUE(q.solution.back().ends_with(" " + q.key.units.front() + "."))
                        << q.question << " / " << q.solution.back();
                }
            }
        }
    }
}

// Word problems come from at least eight stories per topic, and five questions in a row never tell
// one story more than twice. Every word problem is a story the solver reads (within the bounds of its
// numbers), never a sum restated in words: no operator sign appears in it.
TEST_P(GeneratorTest, WordProblemsVaryTheirStoriesAndNeverRestateTheSum) {
    std::set<std::string> stories;
    int failures = 0;
    auto check_sets = [&](std::uint64_t seeds, std::size_t amount) {
        for (std::uint64_t seed = 0; seed < seeds && failures < 20; ++seed) {
            const auto set = generate(GetParam(), amount, question_style::word, seed);
            std::map<std::string, int> in_five;
            for (std::size_t i = 0; i < set.size(); ++i) {
                if (i % 5 == 0) in_five.clear();
                const auto& q = set[i].question;
                const auto story = answer_check::story_of(q);
                if (!story) {
                    ++failures;
                    ADD_FAILURE() << "seed " << seed << ": no story reads \"" << q << "\"";
                    continue;
                }
                stories.insert(*story);
                if (++in_five[*story] > 2) {
                    ++failures;
                    ADD_FAILURE() << "seed " << seed << ": told a third time in five: " << *story;
                }
                for (const std::string_view sign : {" + ", " - ", "×", "÷", "("}) {
                    EXPECT_EQ(q.find(sign), std::string::npos) << q;
                }
            }
        }
    };
    check_sets(2000, 5);
    check_sets(100, 50);
    EXPECT_GE(stories.size(), 8u) << GetParam();
}

// An Arithmetic set keeps one difficulty level: every question of a set fits the number ranges of
// one level (for ÷, the divisor and the quotient).
TEST(Generators, ArithmeticSetsKeepOneLevel) {
    struct level_ranges {
        std::array<std::pair<int, int>, 4> first;   // +, -, ×, ÷ (quotient)
        std::array<std::pair<int, int>, 4> second;  // +, - (what is taken), ×, ÷ (divisor)
    };
    const std::array<level_ranges, 3> levels = {{
        {{{{2, 50}, {10, 60}, {2, 10}, {2, 10}}}, {{{2, 50}, {2, 58}, {2, 10}, {2, 10}}}},
        {{{{20, 400}, {100, 999}, {2, 12}, {11, 25}}}, {{{20, 400}, {20, 997}, {11, 25}, {2, 12}}}},
        {{{{1000, 9999}, {1000, 9999}, {12, 99}, {11, 40}}}, {{{1000, 9999}, {100, 9997}, {11, 30}, {11, 25}}}},
    }};
    constexpr std::array<std::string_view, 4> signs = {" + ", " - ", " × ", " ÷ "};
    std::set<std::size_t> levels_seen;
    for (std::uint64_t seed = 0; seed < 600; ++seed) {
        std::set<std::size_t> fitting = {0, 1, 2};
        for (const auto& q : generate("Arithmetic", 5, question_style::plain, seed)) {
            std::size_t op = 0;
            while (op < 4 && q.question.find(signs[op]) == std::string::npos) ++op;
            ASSERT_LT(op, 4u) << q.question;
            const auto at = q.question.find(signs[op]);
            const int a = std::stoi(q.question.substr(std::string_view("What is ").size()));
            const int b = std::stoi(q.question.substr(at + signs[op].size()));
            const int first = op == 3 ? a / b : a;
            std::erase_if(fitting, [&](std::size_t level) {
                const auto& r = levels[level];
                return first < r.first[op].first || first > r.first[op].second || b < r.second[op].first ||
                       b > r.second[op].second;
            });
        }
        EXPECT_FALSE(fitting.empty()) << "seed " << seed << " mixes levels";
        if (fitting.size() == 1) levels_seen.insert(*fitting.begin());
    }
    EXPECT_EQ(levels_seen.size(), 3u);
}

// Word problems that count or measure things name their units in the key; plain exercises with
// a bare number name none.
TEST(Generators, WordProblemsThatCountThingsNameTheirUnits) {
    std::mt19937_64 rng(3);
    const auto arithmetic = generate_questions("Arithmetic", 20, question_style::word, rng);
    for (const auto& q : *arithmetic) EXPECT_FALSE(q.key.units.empty()) << q.question;
    const auto plain = generate_questions("Arithmetic", 20, question_style::plain, rng);
    for (const auto& q : *plain) EXPECT_TRUE(q.key.units.empty()) << q.question;
}

// Difficulty is spread: no answer dominates a topic (a fifth of fraction sets once answered 1, 2
// or 0), and powers seldom use the exponents 0 and 1.
TEST_P(GeneratorTest, NoAnswerOrTrivialPowerDominatesATopic) {
    std::map<std::string, int> answers;
    int total = 0;
    int trivial_powers = 0;
    for (std::uint64_t seed = 0; seed < 2000; ++seed) {
        for (const auto& q : generate(GetParam(), 5, question_style::plain, seed)) {
            ++answers[q.answer];
            ++total;
            if (q.question.find("<sup>0</sup>") != std::string::npos ||
                q.question.find("<sup>1</sup>") != std::string::npos) {
                ++trivial_powers;
            }
        }
    }
    for (const auto& [answer, count] : answers) EXPECT_LE(count * 10, total) << answer << ": " << count << "/" << total;
    EXPECT_LE(trivial_powers * 10, total);
    // Sets of five cover the topic: at least a few dozen different answers come up.
    EXPECT_GE(answers.size(), 20u);
}

// A seeded request always gives the same questions, and an engine carried over two requests goes on
// where it stopped.
TEST_P(GeneratorTest, TheSameSeedGivesTheSameQuestions) {
    for (const auto style : {question_style::plain, question_style::word}) {
        const auto first = generate(GetParam(), 20, style, 5);
        const auto second = generate(GetParam(), 20, style, 5);
        ASSERT_EQ(first.size(), second.size());
        for (std::size_t i = 0; i < first.size(); ++i) {
            EXPECT_EQ(first[i].question, second[i].question);
            EXPECT_EQ(first[i].answer, second[i].answer);
        }
    }
    std::mt19937_64 a(7);
    std::mt19937_64 b(7);
    (void)generate_questions(GetParam(), 3, question_style::plain, a);
    (void)generate_questions(GetParam(), 3, question_style::word, b);
    EXPECT_EQ(generate_questions(GetParam(), 4, question_style::plain, a)->back().answer,
              generate_questions(GetParam(), 4, question_style::word, b)->back().answer);
}

INSTANTIATE_TEST_SUITE_P(EveryTopic, GeneratorTest, ::testing::ValuesIn(topic_names()), [](const auto& info) {
    std::string name = info.param;
    std::erase(name, ' ');
    return name;
});

TEST(Generators, ListEveryTopicAndKnowNoOthers) {
    EXPECT_EQ(topic_names(),
              (std::vector<std::string>{"Arithmetic", "Fractions", "Percentages", "Powers", "Linear Equations",
                                        "Negative Numbers", "Order of Operations", "Ratios"}));
    std::mt19937_64 rng(1);
    EXPECT_FALSE(generate_questions("Alchemy", 3, question_style::plain, rng));
    EXPECT_EQ(generate_questions("Ratios", 0, question_style::word, rng)->size(), 0u);
}

// Money is always written with two decimals, also where the value is whole or has one decimal.
TEST(Generators, MoneyAnswersAlwaysHaveTwoDecimals) {
    int money = 0;
    for (std::uint64_t seed = 0; seed < 500; ++seed) {
        for (const auto& q : generate("Percentages", 5, question_style::word, seed)) {
            if (!q.question.ends_with(k_money_form)) continue;
            ++money;
            const auto dot = q.answer.find('.');
            ASSERT_NE(dot, std::string::npos) << q.answer;
            EXPECT_EQ(q.answer.size() - dot, 3u) << q.answer;
        }
    }
    EXPECT_GT(money, 300);
}

}  // namespace
}  // namespace quorvix::server
