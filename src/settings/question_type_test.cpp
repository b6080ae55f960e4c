/*
 * Runs the read and toggle functions against real files in a temporary directory and compares
 * return values, error prefixes and the exact bytes left on disk. The cases go from a fresh
 * directory through accepted and refused contents to paths that are not regular files, and end
 * with a race between a reader and a toggle. Counting directory entries shows whether a write left
 * a temporary file behind.
 */
#include "settings/question_type.hpp"

#include "base/files.hpp"
#include "support/expected.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <memory>
#include <thread>

namespace quorvix::settings {
namespace {

using namespace test::matchers;

namespace fs = std::filesystem;

// The process id and test name keep test processes running in parallel out of each other's
// directories. SetUp clears the path first, since an earlier run that was killed may have left
// files under the same name.
class QuestionType : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("quorvix-conf-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    [[nodiscard]] std::string dir() const { return m_dir.string(); }
    [[nodiscard]] fs::path conf() const { return m_dir / "conf.json"; }
    void write(const std::string& bytes) const { test::write_file(conf(), bytes); }
    [[nodiscard]] std::string contents() const { return test::read_file(conf()); }
    [[nodiscard]] std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()));
    }

  private:
    fs::path m_dir;
};

// These pin the layout byte for byte: two spaces of indent and no final newline, which gives 16
// bytes for true and 17 for false.
constexpr const char* written_true = "{\n  \"ai\": true\n}";
constexpr const char* written_false = "{\n  \"ai\": false\n}";

TEST_F(QuestionType, ReadOnAFreshDirectoryWritesTheDefaultOnce) {
    ASSERT_EQ(read_question_type(dir()), false);
    EXPECT_EQ(contents(), written_false);
    EXPECT_EQ(contents().size(), 17u);
    // An unchanged modification time shows that the second read did not write the file again.
    auto before = fs::last_write_time(conf());
    EXPECT_EQ(read_question_type(dir()), false);
    EXPECT_EQ(fs::last_write_time(conf()), before);
    EXPECT_EQ(entries(), 1u) << "no temporary file may be left behind";
}

TEST_F(QuestionType, ToggleWritesTheExactFormAndFlipsBack) {
    ASSERT_THAT(toggle_question_type(dir()), HasValue());
    EXPECT_EQ(contents(), written_true);
    EXPECT_EQ(contents().size(), 16u);
    EXPECT_EQ(read_question_type(dir()), true);
    ASSERT_THAT(toggle_question_type(dir()), HasValue());
    EXPECT_EQ(contents(), written_false);
    ASSERT_THAT(toggle_question_type(dir()), HasValue());
    EXPECT_EQ(contents(), written_true);
    EXPECT_EQ(entries(), 1u);
}

// Besides the object form, a one-element array is accepted, as are unknown keys, even repeated
// ones such as "z". A toggle drops these extras, because it writes only the flag and not the
// document it read.
TEST_F(QuestionType, AcceptedFormsAreReadAndRewrittenInTheWrittenForm) {
    struct accepted {
        const char* text;
        bool ai;
    };
    for (auto c : {accepted{R"({"ai":true,"other":[1,{"x":null}]})", true}, accepted{"[true]", true},
                   accepted{" \n\t{ \"z\": 1, \"ai\" : false, \"z\": 2 } \n", false}, accepted{"[ false ]", false}}) {
        write(c.text);
        EXPECT_EQ(read_question_type(dir()), c.ai) << c.text;
        EXPECT_EQ(contents(), c.text) << "reading leaves a valid file as it is";
        ASSERT_THAT(toggle_question_type(dir()), HasValue());
        EXPECT_EQ(contents(), c.ai ? written_false : written_true) << c.text;
    }
}

// A repeated "ai" is refused although other repeated keys pass, and neither strings, numbers nor
// null stand in for a boolean. The contents are compared after both calls, so a toggle that wrote
// before parsing would fail here.
TEST_F(QuestionType, InvalidFilesFailWithTheParsePrefixAndStayUnchanged) {
    for (const char* text : {"", R"({"ai":"true"})", R"({"ai":true} x)", R"({"ai":true,"ai":false})", R"({"ai":1})",
                             R"({"ai":null})", R"({"other":true})", "[true,false]", "[]", "true", "[\"true\"]"}) {
        write(text);
        auto read = read_question_type(dir());
        ASSERT_THAT(read, ErrorStartsWith("Failed to parse conf.json: ")) << text;
        auto toggled = toggle_question_type(dir());
        ASSERT_THAT(toggled, ErrorStartsWith("Failed to parse conf.json: ")) << text;
        EXPECT_EQ(contents(), text);
    }
}

TEST_F(QuestionType, UnreadableFilesFailWithTheReadPrefix) {
    // The byte FF cannot occur in UTF-8, so this fails while reading, before the JSON parser sees
    // the text.
    write("{\"ai\": \xff}");
    auto bad_utf8 = read_question_type(dir());
    ASSERT_THAT(bad_utf8, ErrorStartsWith("Failed to read conf.json: "));

    fs::remove(conf());
    fs::create_directory(conf());
    // The toggle's error is wrapped in the read's result type so that one loop can check both.
    for (auto result : {read_question_type(dir()),
                        std::expected<bool, std::string>(std::unexpected(toggle_question_type(dir()).error()))}) {
        ASSERT_THAT(result, ErrorStartsWith("Failed to read conf.json: "));
    }
}

TEST_F(QuestionType, AFifoInPlaceOfTheFileIsRefusedWithoutWaitingForAWriter) {
    ASSERT_EQ(::mkfifo(conf().c_str(), 0600), 0);
    // The promise is shared because the thread is detached and may outlive this scope if it gets
    // stuck. The thread also holds its own copy of the directory name and so does not touch the
    // fixture.
    auto answered = std::make_shared<std::promise<std::pair<std::string, std::string>>>();
    std::thread([answered, d = dir()] {
        auto read = read_question_type(d);
        auto toggled = toggle_question_type(d);
        answered->set_value({read ? "read a value" : read.error(), toggled ? "toggled" : toggled.error()});
    }).detach();
    auto result = answered->get_future();
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // A writer that comes and goes releases a reader stuck in open(), so the thread ends before the directory
        // is removed.
        while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            // With O_NONBLOCK, opening a FIFO for writing fails at once when no reader is there,
            // so this loop cannot get stuck itself.
            int fd = ::open(conf().c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
        FAIL() << "reading conf.json waited for a writer";
    }
    auto [read, toggled] = result.get();
    EXPECT_EQ(read, "Failed to read conf.json: Not a regular file");
    EXPECT_EQ(toggled, "Failed to read conf.json: Not a regular file");
    struct stat st{};
    // Checks that the toggle did not rename a regular file over the FIFO.
    ASSERT_EQ(::lstat(conf().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(QuestionType, AMissingDirectoryIsNeitherCreatedNorWritten) {
    auto missing = (fs::path(dir()) / "absent").string();
    auto read = read_question_type(missing);
    ASSERT_THAT(read, ErrorStartsWith("Failed to create conf.json: No such file or directory"));
    auto toggled = toggle_question_type(missing);
    ASSERT_THAT(toggled, ErrorStartsWith("Failed to write conf.json: No such file or directory"));
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(QuestionType, TheDefaultNeverReplacesAFileThatAppearedFirst) {
    write(written_true);
    // Calls the replacement directly with the same last argument the default write uses, which
    // makes the refusal testable without having to hit a race.
    auto kept = base::replace_file(conf().string(), written_false, 0644, false);
    ASSERT_THAT(kept, HasError());
    EXPECT_EQ(kept.error().at, base::write_failure::stage::exists);
    EXPECT_EQ(contents(), written_true);
    EXPECT_EQ(entries(), 1u);

    // A question command reading on a worker while the settings screen toggles on a fresh directory: the toggle's
    // true must survive whichever of the two finds the file missing first.
    for (int round = 0; round < 200; ++round) {
        fs::remove(conf());
        // Only success is checked here, since the reader may rightly see false or true depending
        // on timing. If it creates the file first, the toggle flips false to true or overwrites it
        // with true; if the toggle is first, the reader's default is refused.
        std::thread reader([this] { EXPECT_TRUE(read_question_type(dir()).has_value()); });
        ASSERT_THAT(toggle_question_type(dir()), HasValue());
        reader.join();
        ASSERT_EQ(contents(), written_true) << "round " << round;
    }
    EXPECT_EQ(entries(), 1u);
}

}  // namespace
}  // namespace quorvix::settings
