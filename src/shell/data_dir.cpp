#include "shell/data_dir.hpp"

#include <cstdlib>
#include <filesystem>

namespace quorvix::shell {

std::expected<std::string, std::string> app_data_dir(const std::string& identifier) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
        return (std::filesystem::path(xdg) / identifier).string();
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || !std::filesystem::path(home).is_absolute()) {
        return std::unexpected(std::string("unknown path: neither XDG_DATA_HOME nor HOME is an absolute path"));
    }
    return (std::filesystem::path(home) / ".local" / "share" / identifier).string();
}

}  // namespace quorvix::shell
