/*
 * Checks whole-file reads and staged writes against a real file system, in a temporary directory
 * made for each test and removed after it. The tests plant files directly through the fixture,
 * then compare what the functions return with what is on disk. Several writes are also judged by
 * the number of directory entries, since a temporary left behind would raise it.
 */
#include "base/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quorvix::base {
namespace {

namespace fs = std::filesystem;

class Files : public ::testing::Test {
  protected:
    void SetUp() override {
        auto pattern = (fs::temp_directory_path() / "quorvix-base-XXXXXX").string();
        // mkdtemp overwrites the X characters in place, so the pattern must be a writable string.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    [[nodiscard]] std::string at(const char* name) const { return (m_dir / name).string(); }
    [[nodiscard]] std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()));
    }
    static void put(const std::string& path, const std::string& bytes) {
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes it
        // before the caller reads the path.
        std::ofstream(path, std::ios::binary) << bytes;
    }

    fs::path m_dir;
};

TEST_F(Files, ReadsOnlyRegularFilesWholeAndNeverWaitsOnAFifo) {
    // The explicit length 3 keeps the bytes after the NUL; made from the literal alone, the string
    // would end after one byte.
    put(at("bytes"), std::string("a\0\xFF", 3));
    auto bytes = read_file(at("bytes"));
    EXPECT_TRUE(bytes.opened);
    EXPECT_EQ(bytes.content, std::string("a\0\xFF", 3));

    // Nothing opens the other end, so a read that waited for a writer would hang here.
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    auto fifo = read_file(at("fifo"));
    EXPECT_TRUE(fifo.opened);
    EXPECT_EQ(fifo.content.error(), not_a_regular_file);
    EXPECT_EQ(read_file(m_dir.string()).content.error(), not_a_regular_file);

    auto missing = read_file(at("missing"));
    EXPECT_FALSE(missing.opened);
    EXPECT_EQ(missing.content.error(), os_text(ENOENT));
}

TEST_F(Files, TextMustBeUtf8) {
    put(at("text"), "\xC3\xA7");
    // In UTF-8, 0xE7 opens a three-byte sequence, and nothing follows it.
    put(at("latin1"), "\xE7");
    EXPECT_EQ(read_text_file(at("text")).content, "\xC3\xA7");
    auto latin1 = read_text_file(at("latin1"));
    EXPECT_TRUE(latin1.opened);
    EXPECT_EQ(latin1.content.error(), os_text(EILSEQ));
}

TEST_F(Files, ReplacingWritesTheWholeFileWithItsModeAndLeavesNoTemporary) {
    put(at("key"), "old");
    ASSERT_TRUE(replace_file(at("key"), "new", 0600));
    EXPECT_EQ(read_file(at("key")).content, "new");
    struct stat st{};
    ASSERT_EQ(::stat(at("key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(entries(), 1u);
}

TEST_F(Files, CreatingIfAbsentNeverReplacesAFileAnotherWriterMadeFirst) {
    ASSERT_TRUE(replace_file(at("conf"), "first", 0644, false));
    auto second = replace_file(at("conf"), "second", 0644, false);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().at, write_failure::stage::exists);
    EXPECT_EQ(read_file(at("conf")).content, "first");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(Files, AStagedFileAppearsOnlyOnCommitAndVanishesWhenDropped) {
    {
        auto dropped = staged_file::write(at("a"), "a", 0600);
        ASSERT_TRUE(dropped);
        EXPECT_FALSE(fs::exists(at("a")));
    }
    // Leaving the block destroyed the staged file uncommitted, and its temporary must go with it.
    EXPECT_EQ(entries(), 0u);
    auto staged = staged_file::write(at("b"), "b", 0600);
    ASSERT_TRUE(staged);
    ASSERT_TRUE(staged->commit());
    EXPECT_EQ(read_file(at("b")).content, "b");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(Files, ADirectoryInTheWayIsAFailureToCreate) {
    fs::create_directory(at("taken"));
    auto written = replace_file(at("taken"), "x", 0600);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().at, write_failure::stage::create);
    // Here the parent directory is absent. The one entry counted next is the directory made above.
    EXPECT_EQ(staged_file::write(at("nowhere/x"), "x", 0600).error().at, write_failure::stage::create);
    EXPECT_EQ(entries(), 1u);
}

}  // namespace
}  // namespace quorvix::base
