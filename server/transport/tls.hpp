#pragma once
// The local certificate authority: on first start it makes a CA and a server certificate for
// localhost and 127.0.0.1 in the data directory, and reuses them afterwards.

#include "common/result.hpp"

#include <filesystem>

namespace quorvix::server {

struct tls_files {
    std::filesystem::path ca_certificate;      // give this to the app as QUORVIX_CA_FILE
    std::filesystem::path server_certificate;  // leaf followed by the CA, as the TLS chain
    std::filesystem::path server_key;
};

// Returns the paths of usable files, making those that are missing. A server certificate that is
// missing, expired or not issued by the current CA is made anew; the CA is kept while it is valid.
// Keys are written with mode 0600. Fails with OpenSSL's or the file system's text.
[[nodiscard]] result<tls_files> ensure_tls_files(const std::filesystem::path& data_dir);

}  // namespace quorvix::server
