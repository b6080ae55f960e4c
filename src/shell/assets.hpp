#pragma once
// The interface's files, compiled into the executable Brotli-compressed, and the lookup that maps a request path on
// the private origin to one of them, falling back to the start page so a reload on any route works.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quorvix::shell {

struct asset_entry {
    std::string_view path;          // request path with a leading "/", e.g. "/index.html"
    std::string_view content_type;  // e.g. "text/javascript"
    const unsigned char* data;      // Brotli-compressed bytes
    std::size_t size;
};

struct asset {
    std::string bytes;
    std::string_view content_type;
};

// The table generated from the interface's build output.
[[nodiscard]] std::span<const asset_entry> embedded_assets();
// The window icon: 128 x 128 RGBA pixels, converted from icons/128x128.png at build time.
[[nodiscard]] std::span<const unsigned char> window_icon_rgba();
inline constexpr int window_icon_size = 128;

// Finds the entry for a request path: the path itself, then with ".html", then "/index.html", then the start page.
// Fails with "asset not found: <path>" only when the table has no "/index.html". Any thread.
[[nodiscard]] std::expected<const asset_entry*, std::string> lookup(std::span<const asset_entry> table,
                                                                    std::string_view request_path);

// Decompresses an entry. Any thread.
[[nodiscard]] std::expected<asset, std::string> load(const asset_entry& entry);

// The decompressed bytes of an entry, decoded on the first request and kept for the rest of the process, so each
// asset is decoded at most once however often the page fetches it. The view stays valid until the process exits.
// Fails as load() does, and then caches nothing. Any thread; the cache takes a lock.
[[nodiscard]] std::expected<std::string_view, std::string> load_cached(const asset_entry& entry);

// Content type for a file name by its extension, as the build tool records it in the table.
[[nodiscard]] std::string_view content_type_for(std::string_view file_name);

}  // namespace quorvix::shell
