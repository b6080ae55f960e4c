#pragma once
// Well-formed UTF-8: checking bytes, and making any bytes well-formed for texts that reach the page or a file from
// outside.

#include <string>
#include <string_view>

namespace quorvix::base {

// `in` with each maximal invalid subpart replaced by one U+FFFD, the replacement practice Unicode recommends. Any
// thread.
[[nodiscard]] std::string sanitize_utf8(std::string_view in);

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF). Any thread.
[[nodiscard]] bool is_utf8(std::string_view bytes);

}  // namespace quorvix::base
