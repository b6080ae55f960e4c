#pragma once
// The shape of every command that acts for the signed-in user: obtain a usable access token, then call the service
// with it, passing the service's answer or error on.

#include "auth/startup.hpp"

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace quorvix::auth {

// Returns `call(token)` for a usable access token (see fetch_jwt_token). Without one, fails with fetch_jwt_token's
// text, unchanged, and `call` does not run. Blocking: run on a worker thread.
template <class F>
[[nodiscard]] std::invoke_result_t<F, const std::string&> with_token(const services::endpoints& services,
                                                                     const std::string& app_data_dir, F&& call) {
    auto token = fetch_jwt_token(services, app_data_dir);
    if (!token) return std::unexpected(std::move(token.error()));
    return std::forward<F>(call)(*token);
}

}  // namespace quorvix::auth
