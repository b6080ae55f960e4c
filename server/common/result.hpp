#pragma once
// The server's one result type: a value, or a readable error text for the log or the client (each caller says
// which).

#include <expected>
#include <string>

namespace quorvix::server {

template <typename T>
using result = std::expected<T, std::string>;

}  // namespace quorvix::server
