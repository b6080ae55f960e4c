#pragma once
// Well-formed UTF-8: checking bytes, and making any bytes well-formed for texts that reach the page or a file from
// outside.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvix::base {

// `in` with each maximal invalid subpart replaced by one U+FFFD, the replacement practice Unicode recommends. Any
// thread.
[[nodiscard]] std::string sanitize_utf8(std::string_view in);

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF). Any thread.
[[nodiscard]] bool is_utf8(std::string_view bytes);

// One code point and the number of bytes of its UTF-8 sequence.
struct code_point {
    std::uint32_t value = 0;
    std::size_t length = 0;
};

// The code point whose well-formed sequence starts `bytes`; nothing when `bytes` is empty or starts otherwise. Any
// thread.
[[nodiscard]] std::optional<code_point> first_code_point(std::string_view bytes);

// The code point whose well-formed sequence ends `bytes`; nothing when `bytes` is empty or ends otherwise. Any thread.
[[nodiscard]] std::optional<code_point> last_code_point(std::string_view bytes);

}  // namespace quorvix::base
