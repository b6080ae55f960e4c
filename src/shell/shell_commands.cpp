#include "shell/shell_commands.hpp"

#include "shell/data_dir.hpp"
#include "shell/glib_ptr.hpp"

#include <gio/gio.h>

namespace quorvix::shell {

namespace {

constexpr std::string_view resolve_directory = "plugin:path|resolve_directory";
constexpr std::string_view open_url = "plugin:opener|open_url";

bridge::reply missing(std::string_view key, std::string_view name) {
    return std::unexpected(
        bridge::invalid_args(key, name, "command " + std::string(name) + " missing required key " + std::string(key)));
}

bridge::reply resolve(const bridge::json& args, const std::string& identifier) {
    if (!args.is_object() || !args.contains("directory")) return missing("directory", resolve_directory);
    const auto& kind = args["directory"];
    if (!kind.is_number_integer()) {
        return std::unexpected(bridge::invalid_args(
            "directory", resolve_directory, "invalid type: " + bridge::describe(kind) + ", expected an integer"));
    }
    if (kind.get<std::int64_t>() != app_data_directory_kind) {
        return std::unexpected("unsupported base directory kind " + kind.dump() + ": only " +
                               std::to_string(app_data_directory_kind) + " (application data) is available");
    }
    auto dir = app_data_dir(identifier);
    if (!dir) return std::unexpected(dir.error());
    return bridge::json(*dir);
}

bridge::reply open(const bridge::json& args) {
    if (!args.is_object() || !args.contains("url")) return missing("url", open_url);
    const auto& url = args["url"];
    if (!url.is_string()) {
        return std::unexpected(
            bridge::invalid_args("url", open_url, "invalid type: " + bridge::describe(url) + ", expected a string"));
    }
    auto text = url.get<std::string>();
    if (!openable_url(text)) return std::unexpected("Not allowed to open url " + text);
    GError* raw = nullptr;
    // GIO picks the user's default handler and starts it directly; no shell ever sees the URL.
    if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &raw)) {
        g_error_ptr error(raw);
        return std::unexpected("Failed to open url " + text + ": " + error->message);
    }
    return bridge::json(nullptr);
}

}  // namespace

bool is_shell_command(std::string_view name) { return name.starts_with("plugin:"); }

bridge::reply run_shell_command(std::string_view name, const bridge::json& args, const std::string& identifier) {
    if (name == resolve_directory) return resolve(args, identifier);
    if (name == open_url) return open(args);
    return std::unexpected("Command " + std::string(name) + " not found");
}

bool openable_url(std::string_view url) {
    GError* raw = nullptr;
    GUri* parsed = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, &raw);
    if (parsed == nullptr) {
        g_error_free(raw);
        return false;
    }
    std::string_view scheme = g_uri_get_scheme(parsed);
    bool ok = scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
    if (ok && (scheme == "http" || scheme == "https")) {
        const char* host = g_uri_get_host(parsed);
        ok = host != nullptr && *host != '\0';
    }
    g_uri_unref(parsed);
    return ok;
}

}  // namespace quorvix::shell
