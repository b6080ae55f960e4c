#include "shell/shell_commands.hpp"

#include "base/encoding.hpp"
#include "shell/data_dir.hpp"
#include "shell/glib_ptr.hpp"

#include <gio/gio.h>

namespace quorvix::shell {

std::vector<bridge::command> shell_commands(const std::string& identifier) {
    using bridge::define;
    using bridge::runs;
    return {
        define<&resolve_directory>("plugin:path|resolve_directory", runs::sync, {"directory"}, identifier),
        define<&open_url>("plugin:opener|open_url", runs::sync, {"url"}),
    };
}

std::expected<std::string, std::string> resolve_directory(const std::string& identifier, std::int64_t directory) {
    if (directory != app_data_directory_kind) {
        return std::unexpected("unsupported base directory kind " + std::to_string(directory) + ": only " +
                               std::to_string(app_data_directory_kind) + " (application data) is available");
    }
    return app_data_dir(identifier);
}

std::expected<void, std::string> open_url(const std::string& url) {
    auto normal = normalized_url(url);
    if (!normal) return std::unexpected("Not allowed to open url " + url);
    GError* raw = nullptr;
    // GIO picks the user's default handler and starts it directly; no shell ever sees the URL.
    if (!g_app_info_launch_default_for_uri(normal->c_str(), nullptr, &raw)) {
        g_error_ptr error(raw);
        return std::unexpected("Failed to open url " + url + ": " + error->message);
    }
    return {};
}

namespace {

// Characters a handler might read differently from the person who saw the link: controls (C0, DEL and C1), spaces
// and separators of any kind, and invisible formatting such as direction overrides.
bool misleading(gunichar c) {
    switch (g_unichar_type(c)) {
        case G_UNICODE_CONTROL:
        case G_UNICODE_FORMAT:
        case G_UNICODE_SPACE_SEPARATOR:
        case G_UNICODE_LINE_SEPARATOR:
        case G_UNICODE_PARAGRAPH_SEPARATOR:
            return true;
        default:
            return false;
    }
}

// Non-ASCII bytes, and the ASCII characters that may not appear in a URL unescaped, as %XX: the handler receives a
// plain ASCII URL whatever it makes of UTF-8, quotes or backslashes.
std::string escape_unsafe(std::string_view url) {
    return base::percent_encode(url, [](unsigned char c) {
        return c < 0x80 && std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) == std::string_view::npos;
    });
}

// The header fields a mailto link may fill in. Anything else, such as an attachment, asks the mail program for more
// than a message to write: "attach=~/.local/share/…/refresh.txt" would send a file of the user's.
bool plain_mail_fields(const char* query) {
    if (query == nullptr) return true;
    std::string_view rest(query);
    for (;;) {
        const std::string_view field = rest.substr(0, rest.find('&'));
        const std::string_view key = field.substr(0, field.find('='));
        // Escapes are decoded, so "%61ttach" is an attachment too.
        g_string_ptr name(g_uri_unescape_segment(key.data(), key.data() + key.size(), nullptr));
        if (name == nullptr) return false;
        g_string_ptr lower(g_ascii_strdown(name.get(), -1));
        const std::string_view n(lower.get());
        if (n != "to" && n != "cc" && n != "bcc" && n != "subject" && n != "body") return false;
        if (field.size() == rest.size()) return true;
        rest.remove_prefix(field.size() + 1);
    }
}

}  // namespace

std::optional<std::string> normalized_url(std::string_view url) {
    if (!g_utf8_validate_len(url.data(), static_cast<gssize>(url.size()), nullptr)) return std::nullopt;
    for (const char* p = url.data(); p < url.data() + url.size(); p = g_utf8_next_char(p)) {
        if (misleading(g_utf8_get_char(p))) return std::nullopt;
    }
    std::string ascii = escape_unsafe(url);
    GError* raw = nullptr;
    // Escapes are kept as written: decoding "%2F" would change which path the link names.
    g_uri_ptr parsed(
        g_uri_parse(ascii.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE), &raw));
    g_error_ptr error(raw);
    if (!parsed) return std::nullopt;
    std::string_view scheme = g_uri_get_scheme(parsed.get());
    bool ok = scheme == "http" || scheme == "https" || scheme == "mailto";
    if (ok && (scheme == "http" || scheme == "https")) {
        const char* host = g_uri_get_host(parsed.get());
        ok = host != nullptr && *host != '\0';
    }
    if (ok && scheme == "mailto") ok = plain_mail_fields(g_uri_get_query(parsed.get()));
    if (!ok) return std::nullopt;
    g_string_ptr written(g_uri_to_string(parsed.get()));
    return std::string(written.get());
}

bool openable_url(std::string_view url) { return normalized_url(url).has_value(); }

}  // namespace quorvix::shell
