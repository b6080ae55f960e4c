/*
 * Builds the backend's settings from the argument list and from an environment lookup that the
 * caller supplies, so fixed values can stand in for the real environment. Both service addresses
 * pass through the same URL check, whether they come from a variable or from the build. The first
 * unusable setting ends the reading with an error that names it, so a config that is returned has
 * passed every check.
 */
#include "app/config.hpp"

#include "shell/glib_ptr.hpp"

#include <glib.h>
#include <unistd.h>

#include <sys/stat.h>
#include <cstdlib>
#include <string_view>

#ifndef QUORVIX_DEFAULT_KNOWLEDGE_URL
// A build may define its own address; it is checked like one from the environment, so a bad one
// shows up at start.
#define QUORVIX_DEFAULT_KNOWLEDGE_URL "https://127.0.0.1:8443"
#endif
#ifndef QUORVIX_DEFAULT_QUESTIONS_URL
#define QUORVIX_DEFAULT_QUESTIONS_URL "https://127.0.0.1:8443"
#endif

namespace quorvix::app {

namespace {

// An absolute https URL with a host; one trailing "/" is dropped so paths can be appended.
std::expected<std::string, std::string> base_url(const char* name, std::string value) {
    GError* raw = nullptr;
    shell::g_uri_ptr uri(g_uri_parse(value.c_str(), G_URI_FLAGS_NONE, &raw));
    // Takes ownership of the error, which GLib sets exactly when the parse returns null, so the
    // message can be read in that case.
    shell::g_error_ptr error(raw);
    if (!uri) return std::unexpected(std::string(name) + " is not a usable URL (" + error->message + "): " + value);
    std::string_view scheme = g_uri_get_scheme(uri.get());
    const char* host = g_uri_get_host(uri.get());
    // Paths are appended to the text later, and after a "?" or "#" they would become part of the
    // query or fragment.
    bool plain = g_uri_get_query(uri.get()) == nullptr && g_uri_get_fragment(uri.get()) == nullptr &&
                 g_uri_get_userinfo(uri.get()) == nullptr;
    bool ok = scheme == "https" && host != nullptr && *host != '\0' && plain;
    if (!ok)
        return std::unexpected(std::string(name) +
                               " must be an absolute https URL without query or credentials: " + value);
    while (value.ends_with('/')) value.pop_back();
    return value;
}

}  // namespace

std::expected<config, std::string> read_config(int argc, char** argv, const env_lookup& env) {
    config out;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") out.automation = true;
    }
    // One variable is enough to turn the local services off; the other service then uses its
    // build-time address.
    out.local_services = !env("QUORVIX_KNOWLEDGE_URL") && !env("QUORVIX_QUESTIONS_URL");
    auto knowledge =
        base_url("QUORVIX_KNOWLEDGE_URL", env("QUORVIX_KNOWLEDGE_URL").value_or(QUORVIX_DEFAULT_KNOWLEDGE_URL));
    if (!knowledge) return std::unexpected(knowledge.error());
    auto questions =
        base_url("QUORVIX_QUESTIONS_URL", env("QUORVIX_QUESTIONS_URL").value_or(QUORVIX_DEFAULT_QUESTIONS_URL));
    if (!questions) return std::unexpected(questions.error());
    out.services.knowledge_url = std::move(*knowledge);
    out.services.questions_url = std::move(*questions);
    // An empty value counts as unset and leaves `ca_file` empty.
    if (auto ca = env("QUORVIX_CA_FILE"); ca && !ca->empty()) {
        struct stat st{};
        // Checked, not read: the bundle is loaded by the first request that needs it.
        if (::stat(ca->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(ca->c_str(), R_OK) != 0) {
            return std::unexpected("QUORVIX_CA_FILE is not a readable file: " + *ca);
        }
        out.services.ca_file = *ca;
    }
    return out;
}

}  // namespace quorvix::app
