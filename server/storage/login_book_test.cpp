// The login books on both sides of a server: each instance's memory, and a PostgreSQL database every instance on
// it shares.

#include "accounts/login_limit.hpp"
#include "storage/store.hpp"
#include "test/test_engines.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quorvix::server {
namespace {

using namespace std::chrono_literals;
using testing::postgres_engine;

// Where a server counts login attempts: its memory, or a PostgreSQL database that every instance on it shares.
struct memory_books {
    static constexpr const char* name = "Memory";
    bool prepare(std::string&) { return true; }
    std::unique_ptr<login_book> book(const login_limits& limits) { return std::make_unique<login_limiter>(limits); }
};

struct postgres_books {
    static constexpr const char* name = "PostgreSQL";
    postgres_engine engine;
    std::vector<std::unique_ptr<store>> stores;  // one per book, as each server instance has its own

    bool prepare(std::string& why) { return engine.prepare(why); }
    std::unique_ptr<login_book> book(const login_limits& limits) {
        auto opened = open_store(engine.database(), engine.dir.path());
        if (!opened) throw std::runtime_error(opened.error());
        stores.push_back(std::move(*opened));
        return stores.back()->shared_login_book(limits);
    }
};

// Each book is prepared like a storage engine, and skipped with the reason where it cannot run.
template <typename Books>
class LoginBook : public testing::engine_test<Books> {};

using book_kinds = ::testing::Types<memory_books, postgres_books>;
TYPED_TEST_SUITE(LoginBook, book_kinds, testing::engine_names);

TYPED_TEST(LoginBook, CountsAttemptsInFlightGivesBackSuccessesAndSlidesItsWindow) {
    auto book = this->engine.book({.per_user = 2, .per_address = 0, .window_seconds = 10, .delay = 1s});
    auto& limiter = *book;
    // Two attempts begun at once use up the allowance before either finishes.
    EXPECT_FALSE(limiter.begin("u", "a", 100)->refused_for);
    EXPECT_FALSE(limiter.begin("u", "a", 103)->refused_for);
    EXPECT_EQ(limiter.begin("u", "a", 104)->refused_for, 6);
    // A success gives its attempt back; the other still counts until it leaves the window.
    limiter.succeeded("u", "a", 103);
    EXPECT_FALSE(limiter.begin("u", "a", 105)->refused_for);
    EXPECT_EQ(limiter.begin("u", "a", 109)->refused_for, 1);
    EXPECT_FALSE(limiter.begin("u", "a", 110)->refused_for);
    // The same name from another address has its own allowance, other names are not affected, and 0 turns the
    // address count off.
    EXPECT_FALSE(limiter.begin("u", "b", 110)->refused_for);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(limiter.begin("v" + std::to_string(i), "a", 110)->delay, 0ms);
}

TYPED_TEST(LoginBook, AnAddressPastItsCountIsDelayedNeverRefused) {
    auto book = this->engine.book({.per_user = 3, .per_address = 5, .window_seconds = 60, .delay = 1500ms});
    auto& limiter = *book;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(limiter.begin("guess" + std::to_string(i), "a", 100)->delay, 0ms);
    // Another name from the flooded address waits, and is not counted until it has.
    const auto first = limiter.begin("alice", "a", 101);
    EXPECT_FALSE(first->refused_for);
    EXPECT_EQ(first->delay, 1500ms);
    const auto again = limiter.begin("alice", "a", 102, true);
    EXPECT_FALSE(again->refused_for);
    EXPECT_EQ(again->delay, 0ms);
    limiter.succeeded("alice", "a", 102);
    // Other addresses are not slowed; the name's own count still refuses.
    EXPECT_EQ(limiter.begin("alice", "b", 102)->delay, 0ms);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(limiter.begin("bob", "a", 103, true)->refused_for);
    EXPECT_EQ(limiter.begin("bob", "a", 104, true)->refused_for, 59);
    // Once the flood leaves the window, no delay.
    EXPECT_EQ(limiter.begin("carol", "a", 200)->delay, 0ms);
}

TEST(LoginBook, InstancesOnOneDatabaseShareOneAllowance) {
    postgres_books books;
    std::string why;
    if (!books.prepare(why)) GTEST_SKIP() << why;
    const login_limits limits{.per_user = 4, .per_address = 6, .window_seconds = 60, .delay = 1s};
    auto first = books.book(limits);
    auto second = books.book(limits);
    ASSERT_TRUE(first && second);
    // Attempts at one name through two instances, some at the same moment, use up one allowance between them.
    {
        std::vector<std::jthread> at_once;
        for (int i = 0; i < 4; ++i) {
            at_once.emplace_back(
                [&, i] { EXPECT_FALSE((i % 2 == 0 ? first : second)->begin("ann", "a", 100)->refused_for); });
        }
    }
    EXPECT_EQ(first->begin("ann", "a", 101)->refused_for, 59);
    EXPECT_EQ(second->begin("ann", "a", 101)->refused_for, 59);
    // A success through one instance gives its attempt back to both.
    second->succeeded("ann", "a", 100);
    EXPECT_FALSE(first->begin("ann", "a", 102)->refused_for);
    // The address's count is shared as well: past it, the other instance delays.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(first->begin("bea", "a", 103)->delay, 0ms);
    EXPECT_EQ(second->begin("cy", "a", 104)->delay, 1s);
}

}  // namespace
}  // namespace quorvix::server
