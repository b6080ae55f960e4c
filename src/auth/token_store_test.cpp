/*
 * Exercises the token files in a real temporary directory: exact bytes and owner-only mode on
 * writing, the failing step named in errors, and an exchange's result kept only while its refresh
 * token is still the stored one. Reads must refuse special files without hanging, and removal must
 * try both files. Each test prepares the directory by hand and checks what the calls return or
 * leave in it.
 */
#include "auth/token_store.hpp"

#include "support/certificates.hpp"
#include "support/expected.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

namespace quorvix::auth {
namespace {

using namespace test::matchers;

namespace fs = std::filesystem;

class TokenFiles : public ::testing::Test {
  protected:
    test::temp_dir m_root;

    // Keeps the permission bits and drops the file type. ASSERT macros cannot be used in a
    // function that returns a value; if stat() fails, the zeroed struct yields 0.
    [[nodiscard]] static unsigned mode_of(const fs::path& p) {
        struct stat st{};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
};

TEST_F(TokenFiles, SetJwtTokenCreatesTheDirectoryAndWritesExactBytesOwnerOnly) {
    auto dir = m_root.path() / "a" / "b";

    auto first = set_jwt_token(dir.string(), "old token that is longer");
    ASSERT_THAT(first, HasValue());
    // Opened up to 0777 after a longer first write, so leftover bytes or an inherited mode would
    // show after the second.
    fs::permissions(dir / "jwt.txt", fs::perms::all);
    auto second = set_jwt_token(dir.string(), " x.y.z\n");

    ASSERT_THAT(second, HasValue());
    EXPECT_EQ(test::read_file(dir / "jwt.txt"), " x.y.z\n");
    EXPECT_EQ(mode_of(dir / "jwt.txt"), 0600u);
    // Nothing but the token file is left in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(TokenFiles, SetJwtTokenReportsFileErrorsWithTheirStep) {
    // A plain file in the parent's place makes creating the directory fail.
    test::write_file(m_root.path() / "plain-file", "x");
    auto no_dir = set_jwt_token((m_root.path() / "plain-file" / "dir").string(), "t");
    ASSERT_THAT(no_dir, ErrorStartsWith("File error: Failed to create directory: "));

    // A directory where the file belongs cannot be replaced by it.
    fs::create_directories(m_root.path() / "jwt.txt" / "inside");
    auto blocked = set_jwt_token(m_root.str(), "t");
    ASSERT_THAT(blocked, ErrorStartsWith("File error: Failed to create file for jwt token: "));
    // The two entries are plain-file and the jwt.txt directory; a temporary file left by the
    // failed write would be a third.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_root.path()), fs::directory_iterator()), 2);
}

TEST_F(TokenFiles, ExchangedTokenIsDroppedWhenTheRefreshTokenChanged) {
    test::write_file(m_root.path() / "refresh.txt", "r1");

    auto kept = store_exchanged_token(m_root.str(), "r1", "j1");
    ASSERT_THAT(kept, HasValue());
    EXPECT_TRUE(*kept);
    EXPECT_EQ(test::read_file(m_root.path() / "jwt.txt"), "j1");

    test::write_file(m_root.path() / "refresh.txt", "r2");
    auto replaced = store_exchanged_token(m_root.str(), "r1", "j2");
    ASSERT_THAT(replaced, HasValue());
    // A changed refresh token is an ordinary false result, not an error, and j1 must stay.
    EXPECT_FALSE(*replaced);
    EXPECT_EQ(test::read_file(m_root.path() / "jwt.txt"), "j1");

    fs::remove(m_root.path() / "refresh.txt");
    fs::remove(m_root.path() / "jwt.txt");
    auto signed_out = store_exchanged_token(m_root.str(), "r1", "j3");
    ASSERT_THAT(signed_out, HasValue());
    EXPECT_FALSE(*signed_out);
    EXPECT_FALSE(fs::exists(m_root.path() / "jwt.txt"));
}

TEST_F(TokenFiles, TokenFilesThatAreNotRegularFilesAreRefusedWithoutWaiting) {
    // Opening a FIFO for reading normally blocks until a writer appears, so a plain open would
    // hang here.
    ASSERT_EQ(::mkfifo((m_root.path() / "refresh.txt").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((m_root.path() / "jwt.txt").c_str(), 0600), 0);
    struct reads {
        std::string refresh;
        bool jwt_opened = false;
        std::string jwt;
    };
    // Shared ownership, because the detached thread may still be inside set_value when the test
    // returns.
    auto answered = std::make_shared<std::promise<reads>>();
    std::thread([answered, dir = m_root.str()] {
        auto refresh = read_refresh_token(dir);
        auto jwt = read_jwt_token(dir);
        answered->set_value(
            {refresh ? "read" : refresh.error(), jwt.opened, jwt.content ? "read" : jwt.content.error()});
    }).detach();
    auto result = answered->get_future();
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // Writers that come and go release a reader stuck in open(), so the thread ends before the files go.
        while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            for (const char* name : {"refresh.txt", "jwt.txt"}) {
                // A non-blocking open for writing fails while the FIFO has no reader, and
                // otherwise wakes a reader stuck in open(). The outer loop repeats this because
                // the thread reads two FIFOs in turn.
                int fd = ::open((m_root.path() / name).c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
            }
        }
        FAIL() << "reading a token file waited for a writer";
    }
    auto r = result.get();
    EXPECT_EQ(r.refresh, base::not_a_regular_file);
    // The FIFO was opened and then turned down, which is reported separately from the content.
    EXPECT_TRUE(r.jwt_opened);
    EXPECT_EQ(r.jwt, base::not_a_regular_file);
}

TEST_F(TokenFiles, RemoveTokenFilesTriesBothAndCountsMissingAsRemoved) {
    EXPECT_THAT(remove_token_files(m_root.str()), HasValue());

    test::write_file(m_root.path() / "jwt.txt", "j");
    EXPECT_THAT(remove_token_files(m_root.str()), HasValue());
    EXPECT_FALSE(fs::exists(m_root.path() / "jwt.txt"));

    // A refresh.txt that cannot be deleted does not keep jwt.txt alive.
    fs::create_directories(m_root.path() / "refresh.txt" / "inside");
    test::write_file(m_root.path() / "jwt.txt", "j");
    auto blocked = remove_token_files(m_root.str());
    ASSERT_THAT(blocked, HasError());
    // unlink() on a directory gives EISDIR on Linux; the refresh.txt error is returned even though
    // jwt.txt was deleted.
    EXPECT_EQ(blocked.error(), std::generic_category().message(EISDIR));
    EXPECT_FALSE(fs::exists(m_root.path() / "jwt.txt"));
}

}  // namespace
}  // namespace quorvix::auth
