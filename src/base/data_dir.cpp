/*
 * Picks a per-user data path from environment variables read through a replaceable reader, trying
 * XDG_DATA_HOME before HOME.
 */
#include "base/data_dir.hpp"

#include <cstdlib>

namespace quorvix::base {

std::optional<std::string> process_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::filesystem::path> user_data_dir(std::string_view name, const env_reader& env) {
    // Unset, empty and relative values all count as absent. The empty test must come before
    // front(), which is undefined on an empty string.
    auto absolute = [&env](const char* variable) -> std::optional<std::filesystem::path> {
        auto value = env(variable);
        if (!value || value->empty() || value->front() != '/') return std::nullopt;
        return std::filesystem::path(*value);
    };
    if (auto xdg = absolute("XDG_DATA_HOME")) return *xdg / name;
    if (auto home = absolute("HOME")) return *home / ".local" / "share" / name;
    return std::nullopt;
}

}  // namespace quorvix::base
