#pragma once
// Test certificates made with OpenSSL: a fresh CA and a server certificate for 127.0.0.1 and localhost signed by it,
// written as PEM files into a temporary directory. Code under test trusts the CA through endpoints::ca_file. The file
// helpers of support/files.hpp come with it.

#include "support/files.hpp"

#include <string>

namespace quorvix::test {

// Constructing one makes a new CA and server certificate (EC P-256, SHA-256, valid from an hour ago for a day).
// Throws std::runtime_error on failure.
struct certificates {
    certificates();

    temp_dir dir;
    std::string ca_file;    // the CA certificate (PEM): what the client trusts
    std::string cert_file;  // the server certificate (PEM), valid for 127.0.0.1 and localhost
    std::string key_file;   // the server's private key (PEM)
};

}  // namespace quorvix::test
