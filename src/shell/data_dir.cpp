/*
 * Turns the optional per-user directory from the base code into a string, or into a fixed error
 * text.
 */
#include "shell/data_dir.hpp"

#include "base/data_dir.hpp"

namespace quorvix::shell {

std::expected<std::string, std::string> app_data_dir(const std::string& identifier) {
    if (auto dir = base::user_data_dir(identifier)) return dir->string();
    return std::unexpected(std::string("unknown path: neither XDG_DATA_HOME nor HOME is an absolute path"));
}

}  // namespace quorvix::shell
