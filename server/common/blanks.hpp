#pragma once
// Texts with named blanks, such as "{a} boxes" or "id {key}", filled in.

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace quorvix::server {

// One blank as it is written in a text, and what goes in it: {"{a}", "12"}.
using blank = std::pair<std::string_view, std::string_view>;

// `text` with each blank that `blanks` names replaced by its value; any other "{" stays as written.
[[nodiscard]] inline std::string fill_blanks(std::string_view text, std::span<const blank> blanks) {
    std::string out;
    while (true) {
        const auto brace = text.find('{');
        out += text.substr(0, brace);
        if (brace == std::string_view::npos) return out;
        text.remove_prefix(brace);
        const auto named = std::ranges::find_if(blanks, [&](const blank& b) { return text.starts_with(b.first); });
        if (named == blanks.end()) {
            out += '{';
            text.remove_prefix(1);
            continue;
        }
        out += named->second;
        text.remove_prefix(named->first.size());
    }
}

}  // namespace quorvix::server
