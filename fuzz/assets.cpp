// Request paths through the asset lookup: every path ends at an entry of the table or, with no start page, at
// "asset not found".

#include "shell/assets.hpp"
#include "check.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace {

using quorvix::shell::asset_entry;

// The entries below have size 0 but still need a data pointer, and an array must have at least one
// element, so they share this single byte.
constexpr unsigned char none[1] = {0};

constexpr std::array<asset_entry, 6> with_start_page{{
    {"/index.html", "text/html", none, 0},
    {"/assets/index-3f2a.js", "text/javascript", none, 0},
    {"/assets/index-9c1b.css", "text/css", none, 0},
    {"/favicon.svg", "image/svg+xml", none, 0},
    {"/learn.html", "text/html", none, 0},
    {"/progress/index.html", "text/html", none, 0},
}};

// With no "/index.html" to fall back on, a path that matches nothing here takes the error branch
// of the target, which the first table cannot reach.
constexpr std::array<asset_entry, 2> without_start_page{{
    {"/a b.js", "text/javascript", none, 0},
    {"/%41.html", "text/html", none, 0},
}};

// Compares addresses, not contents: a pointer to a copy of an entry fails, and so does one just
// past the last entry.
bool in(std::span<const asset_entry> table, const asset_entry* entry) {
    return entry >= table.data() && entry < table.data() + table.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view path(reinterpret_cast<const char*>(data), size);

    auto found = quorvix::shell::lookup(with_start_page, path);
    FUZZ_CHECK(found.has_value() && in(with_start_page, *found));

    auto missing = quorvix::shell::lookup(without_start_page, path);
    if (missing) {
        FUZZ_CHECK(in(without_start_page, *missing));
    } else {
        FUZZ_CHECK(missing.error().starts_with("asset not found: "));
    }

    // The result is dropped because there is nothing to compare it with; the call only has to
    // return for any bytes, including an empty path.
    static_cast<void>(quorvix::shell::content_type_for(path));
    return 0;
}
