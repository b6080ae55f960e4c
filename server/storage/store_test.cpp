// One suite for every storage engine: accounts, token expiry, observations, the bounded history,
// migrations, and concurrent writers through separate store instances on one database.

#include "storage/store.hpp"

#include "storage/schema.hpp"
#include "support/expected.hpp"
#include "test/test_engines.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace quorvix::server {
namespace {

using namespace test::matchers;

using testing::engine_names;
using testing::engine_test;
using testing::engines;
using testing::temp_dir;

template <typename Engine>
class StoreTest : public engine_test<Engine> {
  protected:
    [[nodiscard]] result<std::unique_ptr<store>> try_open() {
        return open_store(this->engine.database(), this->engine.dir.path());
    }
    std::unique_ptr<store> open() {
        auto opened = try_open();
        if (!opened) throw std::runtime_error(opened.error());
        return std::move(*opened);
    }
    std::int64_t add_user(store& s, const std::string& name) {
        auto id = s.create_user(
            {.first_name = "F", .last_name = "L", .username = name, .username_key = name, .password_hash = "h"});
        if (!id || !*id) throw std::runtime_error("cannot add " + name);
        return **id;
    }
};

TYPED_TEST_SUITE(StoreTest, engines, engine_names);

TYPED_TEST(StoreTest, CreatesAccountsAndReportsTakenNames) {
    auto s = this->open();
    const new_user user{
        .first_name = "Ada", .last_name = "L", .username = "ada", .username_key = "ada", .password_hash = "scrypt$x"};
    const auto id = s->create_user(user);
    ASSERT_TRUE(id && *id) << (id ? "taken" : id.error());
    const auto again = s->create_user(user);
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(*again);

    const auto by_name = s->find_user("ada", "ada");
    ASSERT_TRUE(by_name && *by_name);
    EXPECT_EQ((*by_name)->id, **id);
    EXPECT_EQ((*by_name)->first_name, "Ada");
    EXPECT_EQ((*by_name)->password_hash, "scrypt$x");
    const auto by_id = s->find_user(**id);
    ASSERT_TRUE(by_id && *by_id);
    EXPECT_EQ((*by_id)->username, "ada");
    EXPECT_FALSE(s->find_user("nobody", "nobody").value());
    // Another spelling of a taken name (the same key) is taken too.
    const auto spelling = s->create_user(
        {.first_name = "A", .last_name = "L", .username = "ADA", .username_key = "ada", .password_hash = "scrypt$y"});
    ASSERT_TRUE(spelling) << spelling.error();
    EXPECT_FALSE(*spelling);
    const auto by_key = s->find_user("Ada", "ada");
    ASSERT_TRUE(by_key && *by_key);
    EXPECT_EQ((*by_key)->username, "ada");
    EXPECT_FALSE(s->find_user(**id + 1).value());
}

TYPED_TEST(StoreTest, MigratesOnceKeepsDataAndRefusesANewerSchema) {
    {
        auto s = this->open();
        (void)this->add_user(*s, "kept");
    }
    EXPECT_EQ(this->engine.schema_version(), k_schema_version);
    {
        auto reopened = this->open();
        EXPECT_TRUE(reopened->find_user("kept", "kept").value());
    }
    this->engine.set_schema_version(k_schema_version + 1);
    const auto refused = this->try_open();
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused, HasError(HasSubstr("newer than this program's")));
}

TYPED_TEST(StoreTest, ADatabaseLeftAtTheNameKeyStepGainsTheLaterTables) {
    {
        auto s = this->open();
        (void)this->add_user(*s, "kept");
    }
    // As a server from before the later tables leaves it: the name keys, none of them.
    (void)this->engine.query("DROP TABLE login_attempts");
    (void)this->engine.query("DROP TABLE signing_key");
    (void)this->engine.query("DROP TABLE request_keys");
    this->engine.set_schema_version(3);
    EXPECT_EQ(this->engine.query("SELECT count(*) FROM users WHERE username_key IS NOT NULL"), "1");
    {
        auto reopened = this->open();
        EXPECT_TRUE(reopened->find_user("kept", "kept").value());
    }
    EXPECT_EQ(this->engine.schema_version(), k_schema_version);
    EXPECT_NE(this->engine.query("SELECT count(*) FROM signing_key"), "");
    EXPECT_EQ(this->engine.query("SELECT count(*) FROM request_keys"), "0");
    EXPECT_EQ(this->engine.query("SELECT count(*) FROM login_attempts"), "0");
}

TYPED_TEST(StoreTest, ServersOpeningAnEmptyDatabaseAtOnceAllSucceed) {
    constexpr int k_openers = 4;
    std::vector<std::string> errors(k_openers);
    {
        std::vector<std::jthread> openers;
        for (int i = 0; i < k_openers; ++i) {
            openers.emplace_back([&, i] {
                auto opened = open_store(this->engine.database(), this->engine.dir.path());
                if (!opened) errors[static_cast<std::size_t>(i)] = opened.error();
            });
        }
    }
    for (const auto& error : errors) EXPECT_EQ(error, "");
    EXPECT_EQ(this->engine.schema_version(), k_schema_version);
}

TYPED_TEST(StoreTest, RefreshTokensExpireAndExpiredOnesAreDeletedOnTheNextLogin) {
    auto s = this->open();
    const auto id = this->add_user(*s, "a");
    ASSERT_TRUE(s->add_refresh_token(id, "first", 100, 0));
    ASSERT_TRUE(s->add_refresh_token(id, "second", 300, 50));
    // A new login revokes nothing.
    EXPECT_EQ(s->refresh_token_owner("first", 99).value(), id);
    EXPECT_EQ(s->refresh_token_owner("second", 99).value(), id);
    // Expiry counts from the second it names.
    EXPECT_FALSE(s->refresh_token_owner("first", 100).value());
    EXPECT_FALSE(s->refresh_token_owner("unknown", 0).value());

    // The login at 200 deletes "first" (expired at 100): asking with an earlier clock no longer finds it.
    ASSERT_TRUE(s->add_refresh_token(id, "third", 400, 200));
    EXPECT_FALSE(s->refresh_token_owner("first", 0).value());
    EXPECT_EQ(s->refresh_token_owner("second", 200).value(), id);
    EXPECT_EQ(s->refresh_token_owner("third", 200).value(), id);
    // A token for a user that does not exist is refused.
    EXPECT_FALSE(s->add_refresh_token(id + 1, "orphan", 500, 200));
}

TYPED_TEST(StoreTest, ObservesFromTheStoredValueOfEachSkill) {
    auto s = this->open();
    const auto id = this->add_user(*s, "a");
    std::vector<std::pair<std::optional<double>, bool>> seen;
    auto step = [&](std::optional<double> current, bool correct) {
        seen.emplace_back(current, correct);
        return current.value_or(0.0) + (correct ? 0.25 : 0.125);
    };
    // Names travel as parameters: quotes and any UTF-8 are stored as they are.
    const std::string odd = "x'); DROP TABLE users; -- ½ Ünï";
    EXPECT_EQ(s->observe(id, odd, true, step).value(), 0.25);
    EXPECT_EQ(s->observe(id, odd, false, step).value(), 0.375);
    EXPECT_EQ(s->observe(id, "y", true, step).value(), 0.25);
    EXPECT_EQ(seen, (std::vector<std::pair<std::optional<double>, bool>>{
                        {std::nullopt, true}, {0.25, false}, {std::nullopt, true}}));

    const auto listed = s->progressions(id).value();
    ASSERT_EQ(listed.size(), 2U);
    EXPECT_EQ(listed[0].skill_name, odd);
    EXPECT_EQ(listed[0].progression, 0.375);
    EXPECT_EQ(listed[1].skill_name, "y");
    // An exact double survives the round trip through the database.
    const double third = 1.0 / 3.0;
    EXPECT_EQ(s->observe(id, "z", true, [&](auto, bool) { return third; }).value(), third);
    EXPECT_EQ(s->progressions(id).value()[2].progression, third);

    EXPECT_FALSE(s->observe(id + 1, "y", true, step));
    EXPECT_TRUE(s->find_user("a", "a").value());
}

TYPED_TEST(StoreTest, LogsTheCurrentProgressionAndAnswersOnlyTheNewestHistory) {
    auto s = this->open();
    const auto id = this->add_user(*s, "a");
    const auto never_seen = s->log_progression(id, "new", 0.3, 7);
    ASSERT_TRUE(never_seen) << never_seen.error();
    ASSERT_TRUE(*never_seen);
    EXPECT_EQ((*never_seen)->progression, 0.3);
    EXPECT_EQ((*never_seen)->recorded_at, 7);
    // The entries below all fall within one day.
    s->set_bounds({.log_entries_per_day = 2 * k_history_limit});

    // Most of the long history is written in one statement; the last entries go through the store.
    constexpr int k_entries = static_cast<int>(k_history_limit) + 5;
    this->engine.query("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                       std::to_string(k_entries - 2) +
                       ") INSERT INTO skill_log (user_id, skill_name, progression, recorded_at) SELECT " +
                       std::to_string(id) + ", 'long', i / 10000.0, 1000 + i FROM n");
    for (int i = k_entries - 1; i <= k_entries; ++i) {
        ASSERT_TRUE(s->observe(id, "long", true, [i](auto, bool) { return i / 10000.0; }).value());
        ASSERT_TRUE(s->log_progression(id, "long", 0.3, 1000 + i).value());
    }
    const auto history = s->skill_history(id, "long").value();
    ASSERT_EQ(history.size(), k_history_limit);
    EXPECT_EQ(history.front().recorded_at, 1000 + k_entries - static_cast<int>(k_history_limit) + 1);
    EXPECT_EQ(history.back().recorded_at, 1000 + k_entries);
    EXPECT_EQ(history.back().progression, k_entries / 10000.0);
    for (std::size_t i = 1; i < history.size(); ++i) EXPECT_LT(history[i - 1].recorded_at, history[i].recorded_at);

    EXPECT_EQ(s->logged_skills(id).value(), (std::vector<std::string>{"new", "long"}));
    EXPECT_TRUE(s->skill_history(id, "unlogged").value().empty());
    EXPECT_TRUE(s->skill_history(id + 1, "long").value().empty());
}

TYPED_TEST(StoreTest, WritesPastAStudentsBoundsAreRefusedAndChangeNothing) {
    auto s = this->open();
    s->set_bounds({.skills = 3, .log_entries_per_day = 2});
    const auto id = this->add_user(*s, "a");
    const auto other = this->add_user(*s, "b");
    const auto plus = [](std::optional<double> current, bool) { return current.value_or(0.0) + 0.25; };
    constexpr std::int64_t k_day = 24 * 60 * 60;
    const std::int64_t now = 100'000;

    // Three skills: two observed, one only logged.
    ASSERT_EQ(s->observe(id, "a", true, plus).value(), 0.25);
    ASSERT_EQ(s->observe(id, "b", true, plus).value(), 0.25);
    ASSERT_TRUE(s->log_progression(id, "c", 0.3, now).value());
    // A fourth is refused, by answer and by log alike.
    EXPECT_EQ(s->observe(id, "d", true, plus).value(), bounded<double>(std::unexpected(bound_reached::skills)));
    const auto fourth_log = s->log_progression(id, "e", 0.3, now);
    ASSERT_TRUE(fourth_log);
    ASSERT_FALSE(*fourth_log);
    EXPECT_EQ(fourth_log->error(), bound_reached::skills);
    // Skills it has keep working: "c" is counted already, though never observed.
    EXPECT_EQ(s->observe(id, "c", true, plus).value(), 0.25);
    EXPECT_EQ(s->observe(id, "a", true, plus).value(), 0.5);
    // Another student has bounds of its own.
    EXPECT_EQ(s->observe(other, "d", true, plus).value(), 0.25);

    // Two entries a day per skill: the third within 24 hours is refused, one a day later is not.
    ASSERT_TRUE(s->log_progression(id, "a", 0.3, now).value());
    ASSERT_TRUE(s->log_progression(id, "a", 0.3, now + 1).value());
    const auto third = s->log_progression(id, "a", 0.3, now + 2);
    ASSERT_TRUE(third);
    ASSERT_FALSE(*third);
    EXPECT_EQ(third->error(), bound_reached::log_entries_per_day);
    // "c" has one entry today, so it still takes one.
    EXPECT_TRUE(s->log_progression(id, "c", 0.3, now + 2).value());
    EXPECT_TRUE(s->log_progression(id, "a", 0.3, now + k_day).value());

    // Nothing refused was written.
    const auto listed = s->progressions(id).value();
    ASSERT_EQ(listed.size(), 3U);
    EXPECT_EQ(listed[0].skill_name, "a");
    EXPECT_EQ(listed[0].progression, 0.5);
    EXPECT_EQ(listed[2].skill_name, "c");
    EXPECT_EQ(s->logged_skills(id).value(), (std::vector<std::string>{"c", "a"}));
    const auto history = s->skill_history(id, "a").value();
    ASSERT_EQ(history.size(), 3U);
    EXPECT_EQ(history[1].recorded_at, now + 1);
    EXPECT_EQ(history[2].recorded_at, now + k_day);
}

// Two store instances stand for two servers on one database; each thread alternates between them.
TYPED_TEST(StoreTest, ConcurrentAnswersThroughTwoInstancesAreEachCountedOnceInOrder) {
    auto first = this->open();
    auto second = this->open();
    for (auto* s : {first.get(), second.get()}) s->set_bounds({.log_entries_per_day = 1000});
    const auto id = this->add_user(*first, "a");
    constexpr int k_threads = 8;
    constexpr int k_answers = 25;
    std::atomic<int> failures = 0;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < k_threads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < k_answers; ++i) {
                    store& via = (t + i) % 2 == 0 ? *first : *second;
                    auto counted = via.observe(id, "count", true, [](std::optional<double> current, bool) {
                        return current.value_or(0.0) + 1.0;
                    });
                    auto logged = via.log_progression(id, "count", 0.0, i);
                    if (!counted || !*counted || !logged || !*logged) ++failures;
                }
            });
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(second->progressions(id).value().at(0).progression, k_threads * k_answers);
    // The writes of a student that does not exist fail alone; those made at the same time still count.
    {
        std::vector<std::jthread> threads;
        std::atomic<int> refused = 0;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < k_answers; ++i) {
                    const bool ghost = (t + i) % 2 == 0;
                    auto counted =
                        first->observe(ghost ? id + 1000 : id, "count", true,
                                       [](std::optional<double> current, bool) { return current.value_or(0.0) + 1.0; });
                    if (!counted) ++refused;
                }
            });
        }
        threads.clear();
        EXPECT_EQ(refused, 2 * k_answers);
    }
    EXPECT_EQ(second->progressions(id).value().at(0).progression, (k_threads + 2) * k_answers);
    const auto history = first->skill_history(id, "count").value();
    ASSERT_EQ(history.size(), static_cast<std::size_t>(k_threads * k_answers));
    for (std::size_t i = 1; i < history.size(); ++i) EXPECT_LE(history[i - 1].progression, history[i].progression);
}

TYPED_TEST(StoreTest, StoresEachTextWithItsLengthOrRefusesIt) {
    using namespace std::string_literals;
    auto s = this->open();
    // Quotes, backslashes, a percent sign, 4-byte characters and a long text come back exactly.
    const auto plain = "o'brien \"\\%_ \U0001F98A "s + std::string(20000, 'x');
    const auto made = s->create_user(
        {.first_name = plain, .last_name = "", .username = plain, .username_key = plain, .password_hash = "h"});
    ASSERT_TRUE(made && *made) << (made ? "taken" : made.error());
    const auto found = s->find_user(plain, plain);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->username, plain);
    EXPECT_EQ((*found)->first_name, plain);

    // A NUL byte never cuts a text short: SQLite keeps it, PostgreSQL (whose text cannot hold one) refuses it.
    const auto nul = "tamsel\0x"s;
    const auto with_nul = s->create_user(
        {.first_name = "F", .last_name = "L", .username = nul, .username_key = nul, .password_hash = "h"});
    const auto cut = s->find_user("tamsel", "tamsel");
    ASSERT_TRUE(cut);
    EXPECT_FALSE(*cut);
    auto skill = s->observe(**made, "skill\0x"s, true, [](std::optional<double>, bool) { return 0.5; });
    if constexpr (std::is_same_v<TypeParam, testing::sqlite_engine>) {
        ASSERT_TRUE(with_nul && *with_nul);
        EXPECT_EQ((*s->find_user(nul, nul))->username, nul);
        ASSERT_TRUE(skill);
        EXPECT_EQ(s->progressions(**made)->at(0).skill_name, "skill\0x"s);
    } else {
        EXPECT_FALSE(with_nul);
        EXPECT_FALSE(skill);
        EXPECT_TRUE(s->progressions(**made)->empty());
    }
}

TEST(PostgresConnection, ErrorsNeverRepeatTheUrisPassword) {
    temp_dir dir;
    for (const std::string uri : {
             "postgres://x:S3cretPW@[::1",
             "postgresql://x:S3cret%50W@[::1",
             "postgresql://x:S3cretPW@127.0.0.1:1/db",
             "postgresql://x:S3cretPW@127.0.0.1:notaport/db",
             "postgresql://x:S3cret@PW@127.0.0.1:1/db",
             "postgresql://127.0.0.1:1/db?user=x&password=S3cretPW",
             "postgresql://127.0.0.1:1/db?password=S3cretPW&sslmode=sometimes",
             "postgresql://127.0.0.1:1/db?password=S3cretPW&=",
         }) {
        SCOPED_TRACE(uri);
        auto opened = open_store(uri, dir.path());
        ASSERT_FALSE(opened);
        EXPECT_THAT(opened, HasError(HasSubstr("Cannot connect to PostgreSQL")));
        EXPECT_THAT(opened, HasError(Not(HasSubstr("S3cret"))));
    }
}

// A client that lost an answer sends the write again with its key: every repeat, also through another instance and
// at the same moment, is told what the first write gave and counts nothing.
TYPED_TEST(StoreTest, AKeyedWriteRepeatedThroughTwoInstancesAtOnceIsCountedOnce) {
    using how = keyed_write<double>::outcome;
    auto first = this->open();
    auto second = this->open();
    const auto id = this->add_user(*first, "a");
    const auto other = this->add_user(*first, "b");
    const auto add_one = [](std::optional<double> current, bool) { return current.value_or(0.0) + 1.0; };
    constexpr int k_threads = 8;
    std::atomic<int> applied = 0;
    std::atomic<int> failures = 0;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < k_threads; ++t) {
            threads.emplace_back([&, t] {
                store& via = t % 2 == 0 ? *first : *second;
                auto counted = via.observe_once(id, "count", true, add_one, {.key = "entry-1", .now = 100});
                auto logged = via.log_progression_once(id, "count", 0.0, {.key = "entry-log", .now = 100 + t});
                if (!counted || !*counted || !logged || !*logged) return void(++failures);
                if ((*counted)->how == how::applied) ++applied;
                if ((*counted)->value != 1.0) ++failures;
            });
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(second->progressions(id).value().at(0).progression, 1.0);
    const auto history = first->skill_history(id, "count").value();
    ASSERT_EQ(history.size(), 1U);
    const auto again = second->log_progression_once(id, "count", 0.0, {.key = "entry-log", .now = 999});
    ASSERT_TRUE(again) << again.error();
    ASSERT_TRUE(*again);
    EXPECT_EQ((*again)->how, keyed_write<skill_log_entry>::outcome::replayed);
    EXPECT_EQ((*again)->value.recorded_at, history[0].recorded_at);
    EXPECT_EQ((*again)->value.progression, history[0].progression);

    // Keys are per student, and a key reused for another write is refused without writing.
    const auto elsewhere = first->observe_once(other, "count", true, add_one, {.key = "entry-1", .now = 100});
    ASSERT_TRUE(elsewhere) << elsewhere.error();
    EXPECT_EQ(elsewhere->value().how, how::applied);
    const auto reused = first->observe_once(id, "count", false, add_one, {.key = "entry-1", .now = 100});
    ASSERT_TRUE(reused) << reused.error();
    EXPECT_EQ(reused->value().how, how::conflict);
    EXPECT_EQ(first->progressions(id).value().at(0).progression, 1.0);

    // Unkeyed writes count every time; a key is forgotten once its lifetime is over.
    EXPECT_EQ(first->observe_once(id, "count", true, add_one, {}).value()->value, 2.0);
    EXPECT_EQ(first->observe_once(id, "count", true, add_one, {}).value()->value, 3.0);
    const auto later = 100 + k_request_key_lifetime + 1;
    EXPECT_EQ(first->observe_once(id, "count", true, add_one, {.key = "entry-2", .now = later}).value()->value, 4.0);
    EXPECT_EQ(first->observe_once(id, "count", true, add_one, {.key = "entry-1", .now = later}).value()->how,
              how::applied);
}

}  // namespace
}  // namespace quorvix::server
