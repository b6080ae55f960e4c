#pragma once
// Well-formed UTF-8 out of any bytes, for texts that reach the page or a file from outside.

#include <string>
#include <string_view>

namespace quorvix::structs {

// `in` with each maximal invalid subpart replaced by one U+FFFD, the replacement practice Unicode recommends. Any
// thread.
[[nodiscard]] std::string sanitize_utf8(std::string_view in);

}  // namespace quorvix::structs
