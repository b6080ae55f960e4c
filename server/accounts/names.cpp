/*
 * Checks names and passwords by walking their code points, and derives the key by which user names
 * are compared. The checks test the encoding first and then classify characters by their Unicode
 * category, so lengths are in code points and not in bytes. Errors from the character walk are
 * fragments such as "a line break", which the callers put into a full sentence. The key is
 * computed separately and does not apply the checks, so a caller that needs both must call both.
 */
#include "accounts/names.hpp"

#include "base/utf8.hpp"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

namespace quorvix::server {

namespace {

// Calls `visit(code point)` for each character of well-formed UTF-8, stopping at the first that returns an error.
template <class Visit>
result<std::size_t> each_character(std::string_view text, const Visit& visit) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto left = static_cast<utf8proc_ssize_t>(text.size());
    std::size_t count = 0;
    while (left > 0) {
        utf8proc_int32_t code = 0;
        const auto used = utf8proc_iterate(bytes, left, &code);
        // Zero is treated as a failure too, because the loop would otherwise never advance.
        if (used <= 0) return std::unexpected(std::string("not valid UTF-8"));
        if (auto seen = visit(code); !seen) return std::unexpected(seen.error());
        bytes += used;
        left -= used;
        ++count;
    }
    return count;
}

// These code points are all in category Cf. They are listed apart because path names refuse them
// while letting other invisible Cf characters through, and because user and person names report
// them in their own words.
bool is_bidi_format(utf8proc_int32_t code) {
    return code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

// Category Zs holds the plain space, the no-break space and the ideographic space U+3000. A tab is
// not in it but is a control character, refused earlier.
bool is_space(utf8proc_int32_t code) { return utf8proc_category(code) == UTF8PROC_CATEGORY_ZS; }

// Characters that draw nothing, move text around or break lines have no place in a name a person reads.
result<void> visible_character(utf8proc_int32_t code) {
    switch (utf8proc_category(code)) {
        case UTF8PROC_CATEGORY_CC:
            return std::unexpected(std::string("a control character"));
        case UTF8PROC_CATEGORY_CF:
            return std::unexpected(std::string(is_bidi_format(code) ? "a bidirectional formatting character"
                                                                    : "an invisible formatting character"));
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
            return std::unexpected(std::string("a line break"));
        default:
            return {};
    }
}

// The text of a person's name, or the detail of the first thing wrong with it.
result<std::size_t> checked_name(std::string_view name, std::string_view what) {
    // Bad encoding gets its own sentence here, since the message below reads "contains" followed
    // by a kind of character.
    if (!base::is_utf8(name)) return std::unexpected("The " + std::string(what) + " is not valid UTF-8");
    auto count = each_character(name, visible_character);
    if (!count) return std::unexpected("The " + std::string(what) + " contains " + count.error());
    return count;
}

}  // namespace

result<void> check_username(std::string_view name) {
    if (name.empty()) return std::unexpected(std::string("The user name must not be empty"));
    auto count = checked_name(name, "user name");
    if (!count) return std::unexpected(count.error());
    if (*count > k_max_username_chars) {
        return std::unexpected("The user name is longer than " + std::to_string(k_max_username_chars) + " characters");
    }
    // The name is known to be non-empty and well formed by now, so decoding the first character
    // cannot fail and its result is ignored.
    utf8proc_int32_t first = 0;
    (void)utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(name.data()),
                           static_cast<utf8proc_ssize_t>(name.size()), &first);
    utf8proc_int32_t last = 0;
    (void)each_character(name, [&](utf8proc_int32_t code) -> result<void> {
        // Overwritten at each step, so the last code point is left when the walk ends.
        last = code;
        return {};
    });
    if (is_space(first) || is_space(last)) {
        return std::unexpected(std::string("The user name must not begin or end with a space"));
    }
    return {};
}

// Unlike a user name, this may be empty and may begin or end with a space.
result<void> check_person_name(std::string_view name, std::string_view what) {
    auto count = checked_name(name, what);
    if (!count) return std::unexpected(count.error());
    if (*count > k_max_person_name_chars) {
        return std::unexpected("The " + std::string(what) + " is longer than " +
                               std::to_string(k_max_person_name_chars) + " characters");
    }
    return {};
}

result<void> check_new_password(std::string_view password) {
    if (!base::is_utf8(password)) return std::unexpected(std::string("The password is not valid UTF-8"));
    // The visitor accepts everything; the walk is here for its count. Seven "ñ" are 14 bytes but 7
    // characters, and so too short.
    auto count = each_character(password, [](utf8proc_int32_t) -> result<void> { return {}; });
    if (!count) return std::unexpected(count.error());
    if (*count < k_min_password_chars) {
        return std::unexpected("The password must have at least " + std::to_string(k_min_password_chars) +
                               " characters");
    }
    return {};
}

// Neither emptiness nor length is checked here, and the detail says "name" after `what`, so
// callers pass just "skill" or "topic".
result<void> check_path_name(std::string_view name, std::string_view what) {
    if (!base::is_utf8(name)) return std::unexpected("The " + std::string(what) + " name is not valid UTF-8");
    auto seen = each_character(name, [](utf8proc_int32_t code) -> result<void> {
        if (utf8proc_category(code) == UTF8PROC_CATEGORY_CC) return std::unexpected(std::string("a control character"));
        if (is_bidi_format(code)) return std::unexpected(std::string("a bidirectional formatting character"));
        return {};
    });
    if (!seen) return std::unexpected("The " + std::string(what) + " name contains " + seen.error());
    return {};
}

result<std::string> username_key(std::string_view name) {
    if (!base::is_utf8(name)) return std::unexpected(std::string("The user name is not valid UTF-8"));
    // An empty view may carry a null pointer, so it is answered without calling utf8proc.
    if (name.empty()) return std::string();
    utf8proc_uint8_t* mapped = nullptr;
    // Folding first and composing last: canonically equivalent spellings in any case give the same bytes.
    const auto length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(name.data()), static_cast<utf8proc_ssize_t>(name.size()),
                     &mapped, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD));
    // utf8proc allocates the result with malloc, so it must be released with free. The owner is
    // set up before the length is tested, which covers both ways out.
    const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(mapped, &std::free);
    if (length < 0) return std::unexpected(std::string(utf8proc_errmsg(length)));
    // Built from the length and not as a C string, so a NUL inside the name stays part of the key.
    return std::string(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(length));
}

bool is_reserved_username(std::string_view name) {
    // Computed once, on the first call. The constant is plain ASCII, so its key always exists and
    // can be dereferenced.
    static const std::string reserved = *username_key(k_reviewer_username);
    const auto key = username_key(name);
    // A malformed name has no key and is simply not reserved; refusing it is left to
    // check_username.
    return key && *key == reserved;
}

}  // namespace quorvix::server
