/*
 * Makes a short-lived certificate authority and a server certificate signed by it, and writes
 * both, with the server's key, as PEM files for the tests' TLS services and clients. The
 * constructor at the end drives the helpers in a fixed order, since the server certificate needs
 * the authority's name and key. A failed check throws, and the smart pointers then free the
 * OpenSSL objects made so far. The authority's own key is never written out.
 */
#include "support/certificates.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace quorvix::test {

namespace {

struct pkey_free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct x509_free {
    void operator()(X509* p) const { X509_free(p); }
};
struct ext_free {
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
struct file_close {
    void operator()(FILE* f) const { std::fclose(f); }
};
using pkey_ptr = std::unique_ptr<EVP_PKEY, pkey_free>;
using x509_ptr = std::unique_ptr<X509, x509_free>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("certificate maker: ") + what);
}

pkey_ptr make_key() {
    pkey_ptr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EC key generation failed");
    return key;
}

// The context names both certificates because values such as "hash" and "keyid:always" are worked
// out from them. X509_add_ext stores a copy, so ext is still freed here; -1 appends it at the end.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, ext_free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    check(ext != nullptr, "bad extension");
    check(X509_add_ext(cert, ext.get(), -1) == 1, "cannot add extension");
}

// A null issuer gives a self-signed authority, anything else a server certificate. Pass issuer and
// issuer_key together or leave both null, as the signature must match the issuer named.
x509_ptr make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial) {
    x509_ptr cert(X509_new());
    check(cert != nullptr, "X509_new failed");
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Starting an hour in the past keeps a small clock difference from making the certificate not
    // yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Quorvix tests"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                               0);
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (issuer == nullptr) {
        add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
        // The server certificate's "keyid:always" copies this identifier from the authority and
        // fails without it.
        add_extension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
    } else {
        add_extension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        add_extension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
        add_extension(cert.get(), issuer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        add_extension(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
    }
    // Signing comes last because the signature covers all the fields and extensions set above.
    // X509_sign returns the signature's size, hence the test for more than zero.
    check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "signing failed");
    return cert;
}

std::unique_ptr<FILE, file_close> open_for_writing(const std::string& path) {
    std::unique_ptr<FILE, file_close> f(std::fopen(path.c_str(), "wb"));
    check(f != nullptr, "cannot open output file");
    return f;
}

}  // namespace

certificates::certificates() {
    auto ca_key = make_key();
    auto ca = make_cert(ca_key.get(), "Quorvix test CA", nullptr, nullptr, 1);
    auto server_key = make_key();
    auto server = make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2);

    ca_file = (dir.path() / "ca.pem").string();
    cert_file = (dir.path() / "server.pem").string();
    key_file = (dir.path() / "server-key.pem").string();
    // The temporary file handle closes at the end of each statement, so the contents are flushed
    // before the constructor returns.
    check(PEM_write_X509(open_for_writing(ca_file).get(), ca.get()) == 1, "cannot write CA");
    check(PEM_write_X509(open_for_writing(cert_file).get(), server.get()) == 1, "cannot write certificate");
    check(PEM_write_PrivateKey(open_for_writing(key_file).get(), server_key.get(), nullptr, nullptr, 0, nullptr,
                               nullptr) == 1,
          "cannot write key");
}

}  // namespace quorvix::test
