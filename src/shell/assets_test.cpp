/*
 * Exercises path lookup, decompression and the decoded-bytes cache on small tables built inside
 * each test. The fixture compresses every text as it is added and stores it beside its path;
 * table() then builds entries that point into that storage, so each add() has to come before
 * table(). The tests hand those entries to lookup(), load() and load_cached() and compare the
 * result with the plain text.
 */
#include "shell/assets.hpp"

#include "support/expected.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

namespace quorvix::shell {
namespace {

using namespace test::matchers;

std::string compress(const std::string& text) {
    // The buffer starts at the encoder's worst case plus 16 spare bytes. `size` goes into the call
    // as that capacity and comes out as the number of bytes written, which the final resize cuts
    // to.
    std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const uint8_t*>(text.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

class AssetTable : public ::testing::Test {
  protected:
    void add(std::string_view path, const std::string& text) {
        m_blobs.push_back(compress(text));
        m_paths.emplace_back(path);
    }
    // The entries are views into m_paths and m_blobs. They hold until the next add(), which may
    // reallocate either vector and move the strings, and no longer than the fixture itself.
    std::vector<asset_entry> table() const {
        std::vector<asset_entry> out;
        for (std::size_t i = 0; i < m_paths.size(); ++i) {
            out.push_back({m_paths[i], content_type_for(m_paths[i]),
                           reinterpret_cast<const unsigned char*>(m_blobs[i].data()), m_blobs[i].size()});
        }
        return out;
    }

  private:
    std::vector<std::string> m_paths;
    std::vector<std::string> m_blobs;
};

TEST_F(AssetTable, LooksUpPathsWithTheStartPageAsFallback) {
    add("/index.html", "<start>");
    add("/assets/index-BW0KVYDx.js", "js");
    add("/assets/index-CHObgtwq.css", "css");
    add("/icon.svg", "<svg/>");
    add("/about.html", "about");
    add("/docs/index.html", "docs");
    add("/a b.txt", "space");
    auto t = table();
    struct row {
        const char* request;
        const char* found;
        const char* type;
    };
    // "/learn" matches nothing in the table and ends at the start page, as does "/missing.png".
    // "/docs/" reaches "/docs/index.html" despite its trailing slash. Percent escapes are decoded
    // before matching: "%69" is "i", so "/%69con.svg" finds "/icon.svg", while the cut-off escape
    // in "/icon.svg%" matches no file.
    for (auto r :
         {row{"/", "/index.html", "text/html"}, row{"", "/index.html", "text/html"},
          row{"/learn", "/index.html", "text/html"}, row{"/learn/", "/index.html", "text/html"},
          row{"/missing.png", "/index.html", "text/html"},
          row{"/assets/index-BW0KVYDx.js", "/assets/index-BW0KVYDx.js", "text/javascript"},
          row{"/assets/index-CHObgtwq.css", "/assets/index-CHObgtwq.css", "text/css"},
          row{"/icon.svg", "/icon.svg", "image/svg+xml"}, row{"/about", "/about.html", "text/html"},
          row{"/docs/", "/docs/index.html", "text/html"}, row{"/a%20b.txt", "/a b.txt", "application/octet-stream"},
          row{"/%69con.svg", "/icon.svg", "image/svg+xml"}, row{"/icon.svg%", "/index.html", "text/html"}}) {
        auto found = lookup(t, r.request);
        // An assertion, because the next lines dereference the result.
        ASSERT_THAT(found, HasValue()) << r.request;
        EXPECT_EQ((*found)->path, r.found) << r.request;
        EXPECT_EQ((*found)->content_type, r.type) << r.request;
    }
}

TEST_F(AssetTable, DecompressesWhatItServes) {
    std::string big(200000, 'x');
    add("/index.html", "<!doctype html><div id=\"root\"></div>");
    add("/big.js", big);
    auto t = table();
    EXPECT_EQ(load(**lookup(t, "/")).value().bytes, "<!doctype html><div id=\"root\"></div>");
    auto loaded = load(**lookup(t, "/big.js"));
    ASSERT_THAT(loaded, HasValue());
    EXPECT_EQ(loaded->bytes, big);
    EXPECT_EQ(loaded->content_type, "text/javascript");

    // Not a valid Brotli stream, so load() has to report an error instead of returning partial
    // bytes.
    const unsigned char junk[] = {1, 2, 3, 4};
    EXPECT_THAT(load(asset_entry{"/junk.js", "text/javascript", junk, sizeof junk}), HasError());
}

TEST_F(AssetTable, DecodesEachEntryOnceAndServesTheSameBytesAfter) {
    std::string script(300000, 'y');
    add("/index.html", "<!doctype html>");
    add("/assets/index.js", script);
    auto t = table();
    auto first = load_cached(t[1]);
    ASSERT_THAT(first, HasValue());
    EXPECT_EQ(*first, script);
    // A later request for the same entry gets the bytes already decoded, not a fresh copy.
    EXPECT_EQ(load_cached(t[0]).value(), "<!doctype html>");
    auto again = load_cached(t[1]);
    ASSERT_THAT(again, HasValue());
    // Equal addresses prove that both calls returned the same buffer; equal text alone would also
    // pass if the entry had been decoded twice.
    EXPECT_EQ(again->data(), first->data());
    EXPECT_EQ(*again, script);

    const unsigned char junk[] = {1, 2, 3, 4};
    asset_entry corrupt{"/junk.js", "text/javascript", junk, sizeof junk};
    // Asked twice because a failure must leave nothing behind: the second call has to give the
    // same error, not an empty success.
    EXPECT_EQ(load_cached(corrupt).error(), "corrupt embedded asset: /junk.js");
    EXPECT_EQ(load_cached(corrupt).error(), "corrupt embedded asset: /junk.js");
}

TEST_F(AssetTable, WithoutAStartPageOnlyExactFilesAreFound) {
    add("/icon.svg", "<svg/>");
    auto t = table();
    EXPECT_THAT(lookup(t, "/icon.svg"), HasValue());
    EXPECT_EQ(lookup(t, "/learn").error(), "asset not found: /learn");
    // The message names the path as lookup() reduced it, so for "/" nothing follows the colon.
    EXPECT_EQ(lookup(t, "/").error(), "asset not found: ");
}

}  // namespace
}  // namespace quorvix::shell
