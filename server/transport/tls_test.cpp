/*
 * Runs ensure_tls_files in temporary directories and checks what it leaves on disk. One test has
 * OpenSSL verify the leaf against the CA as a client would; the other compares file contents
 * between runs to tell what was kept from what was made anew.
 */
#include "transport/tls.hpp"

#include "common/files.hpp"
#include "test/test_support.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

namespace quorvix::server {
namespace {

using testing::temp_dir;

// Returns the first certificate in the file; the caller must free it.
X509* load(const std::filesystem::path& file) {
    FILE* f = std::fopen(file.c_str(), "r");
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return cert;
}

unsigned mode_of(const std::filesystem::path& file) {
    struct stat info{};
    ::stat(file.c_str(), &info);
    return info.st_mode & 0777;
}

TEST(TlsFiles, MakesAServerCertificateTheCaVouchesForOnBothLoopbackNames) {
    temp_dir dir;
    const auto files = ensure_tls_files(dir.path() / "data");
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(mode_of(files->server_key), 0600u);
    EXPECT_EQ(mode_of(dir.path() / "data" / "ca.key"), 0600u);
    EXPECT_EQ(mode_of(dir.path() / "data"), 0700u);

    X509* ca = load(files->ca_certificate);
    X509* leaf = load(files->server_certificate);
    ASSERT_TRUE(ca && leaf);
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, ca);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, leaf, nullptr);
    // Strict mode also enforces X.509 rules that OpenSSL otherwise lets pass, so this covers the
    // extensions as well as the signature.
    X509_VERIFY_PARAM_set_flags(X509_STORE_CTX_get0_param(ctx), X509_V_FLAG_X509_STRICT);
    EXPECT_EQ(X509_verify_cert(ctx), 1) << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
    EXPECT_EQ(X509_check_host(leaf, "localhost", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_ip_asc(leaf, "127.0.0.1", 0), 1);
    EXPECT_NE(X509_check_host(leaf, "example.com", 0, 0, nullptr), 1);
    X509_STORE_CTX_free(ctx);
    // The store holds its own reference to the CA, so `ca` still has to be freed below.
    X509_STORE_free(store);
    X509_free(leaf);
    X509_free(ca);
}

TEST(TlsFiles, ReusesExistingFilesAndRepairsAMissingServerCertificate) {
    temp_dir dir;
    const auto first = ensure_tls_files(dir.path());
    ASSERT_TRUE(first);
    const auto ca = read_file(first->ca_certificate).value();
    const auto leaf = read_file(first->server_certificate).value();

    ASSERT_TRUE(ensure_tls_files(dir.path()));
    EXPECT_EQ(read_file(first->ca_certificate).value(), ca);
    EXPECT_EQ(read_file(first->server_certificate).value(), leaf);

    // Only the key is removed, yet the certificate must change too, since it is bound to the lost
    // key. The CA must stay the same, or clients that already have it would stop trusting the
    // server.
    std::filesystem::remove(first->server_key);
    ASSERT_TRUE(ensure_tls_files(dir.path()));
    EXPECT_EQ(read_file(first->ca_certificate).value(), ca);
    EXPECT_NE(read_file(first->server_certificate).value(), leaf);
}

}  // namespace
}  // namespace quorvix::server
