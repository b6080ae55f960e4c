#pragma once
// The one rule for the names people give the server, applied before anything else looks at them: user names,
// first and last names, passwords at registration, and the skill and topic names of request paths. Also the
// comparison of user names: case-insensitive after Unicode normalisation, so names that look the same to a person
// are one account (and the reviewer's name is reserved in every spelling). Pure functions, any thread; each check's
// error is the detail a client is told.

#include "common/result.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvix::server {

// The user name the app treats as the reviewer; no spelling of it is registered through the API.
inline constexpr std::string_view k_reviewer_username = "tamsel";

// Bounds in characters (Unicode code points).
inline constexpr std::size_t k_max_username_chars = 64;
inline constexpr std::size_t k_max_person_name_chars = 100;
inline constexpr std::size_t k_min_password_chars = 8;

// A user name: 1 to 64 characters of well-formed UTF-8 with no control character (C0, DEL, C1), no format
// character (bidirectional overrides, isolates and marks, zero-width characters, soft hyphen, byte order mark), no
// line or paragraph separator, and no space at either end.
[[nodiscard]] result<void> check_username(std::string_view name);
// A first or last name (`what` is "first name" or "last name"): the same characters, up to 100, possibly empty.
[[nodiscard]] result<void> check_person_name(std::string_view name, std::string_view what);
// A new password: at least 8 characters of well-formed UTF-8 (anything else is allowed; it is only ever hashed).
[[nodiscard]] result<void> check_new_password(std::string_view password);
// A skill or topic name from a request path (`what` is "skill" or "topic"): well-formed UTF-8 with no control
// character (C0, DEL, C1) and no bidirectional formatting character.
[[nodiscard]] result<void> check_path_name(std::string_view name, std::string_view what);

// The comparison key of a user name: its Unicode case folding in normalisation form C. Two names are the same
// account exactly when their keys are equal. Fails only on malformed UTF-8.
[[nodiscard]] result<std::string> username_key(std::string_view name);
// True when `name` is a spelling of the reviewer's name.
[[nodiscard]] bool is_reserved_username(std::string_view name);

}  // namespace quorvix::server
