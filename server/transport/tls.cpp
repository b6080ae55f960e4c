/*
 * Keeps a private CA and a server certificate signed by it on disk, using OpenSSL.
 * ensure_tls_files holds a lock while it loads or makes the CA, then tests the server pair against
 * that CA and makes a new pair when the test fails. A new certificate is filled in, given its
 * extensions, signed and only then encoded and written. Failures travel as text in result;
 * openssl_error builds that text from OpenSSL's error queue, so code that drops a failure clears
 * the queue.
 */
#include "transport/tls.hpp"

#include "common/crypto.hpp"
#include "common/files.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

namespace quorvix::server {

namespace {

// The free function is part of the type, so these pointers store no deleter of their own and
// cannot be paired with the wrong function at run time.
template <auto Free>
struct deleter {
    template <typename T>
    void operator()(T* p) const {
        Free(p);
    }
};
using key_ptr = std::unique_ptr<EVP_PKEY, deleter<EVP_PKEY_free>>;
using cert_ptr = std::unique_ptr<X509, deleter<X509_free>>;
using bio_ptr = std::unique_ptr<BIO, deleter<BIO_free>>;

constexpr long k_day = 24 * 60 * 60;
// With k_renew_days taken off, a CA is reused for about 3620 days and then replaced.
constexpr long k_ca_days = 3650;
// Below 398 days, the longest validity current TLS clients accept for a leaf certificate.
constexpr long k_server_days = 397;
// A server certificate this close to its end is replaced at start.
constexpr long k_renew_days = 30;

// Takes the oldest queued error, usually the root cause, and drops the rest so that a later
// failure cannot report them as its own. With an empty queue the text is `what` alone.
std::string openssl_error(std::string_view what) {
    std::string message(what);
    const unsigned long code = ERR_get_error();
    if (code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        message += ": ";
        message += buffer;
    }
    ERR_clear_error();
    return message;
}

result<key_ptr> make_key() {
    key_ptr key(EVP_EC_gen("P-256"));
    if (!key) return std::unexpected(openssl_error("Cannot generate a key"));
    return key;
}

// `issuer` is the certificate itself for a self-signed one. The context lets values such as "hash"
// and "keyid" be computed from the two certificates, so the public key must already be set in
// `cert`. X509_add_ext stores a copy, so the local extension is freed whether or not it was added.
bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (extension == nullptr) return false;
    const bool added = X509_add_ext(cert, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// Returns a certificate with no issuer, extensions or signature yet; the callers add those, with
// sign() last.
result<cert_ptr> new_certificate(EVP_PKEY* key, const char* common_name, long days) {
    cert_ptr cert(X509_new());
    if (!cert) return std::unexpected(openssl_error("Cannot create a certificate"));
    auto serial = random_bytes(16);
    if (!serial) return std::unexpected(serial.error());
    (*serial)[0] = static_cast<char>((*serial)[0] & 0x7f);  // serial numbers must be positive
    BIGNUM* number = BN_bin2bn(reinterpret_cast<const unsigned char*>(serial->data()), 16, nullptr);
    // The chain stops at the first step that fails. Version 2 means X.509 v3, as the field counts
    // from zero, and extensions need v3. The start lies a day back so that a client whose clock is
    // slightly behind accepts the certificate at once. For 397 days the end is 397 * 86400 =
    // 34300800 seconds from now.
    const bool ok = number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())) != nullptr &&
                    X509_set_version(cert.get(), 2) == 1 &&
                    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -k_day) != nullptr &&
                    X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * k_day) != nullptr &&
                    X509_set_pubkey(cert.get(), key) == 1 &&
                    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0) == 1;
    BN_free(number);
    if (!ok) return std::unexpected(openssl_error("Cannot fill in a certificate"));
    return cert;
}

// The signature covers the issuer name and the extensions, so nothing in the certificate may
// change after this call. X509_sign returns the signature's size, and 0 on failure.
result<void> sign(X509* cert, X509* issuer, EVP_PKEY* issuer_key) {
    if (X509_set_issuer_name(cert, X509_get_subject_name(issuer)) != 1 ||
        X509_sign(cert, issuer_key, EVP_sha256()) == 0) {
        return std::unexpected(openssl_error("Cannot sign a certificate"));
    }
    return {};
}

// No cipher is passed, so the PEM text holds the key unencrypted; the mode of the file it is
// written to is what limits who can read it.
result<std::string> key_pem(EVP_PKEY* key) {
    bio_ptr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return std::unexpected(openssl_error("Cannot encode a key"));
    }
    char* data = nullptr;
    // `data` points into the BIO's own buffer, so the string must be copied out before `bio` is
    // freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

result<std::string> cert_pem(X509* cert) {
    bio_ptr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return std::unexpected(openssl_error("Cannot encode a cert"));
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

result<key_ptr> load_key(const std::filesystem::path& file) {
    auto pem = read_file(file);
    if (!pem) return std::unexpected(pem.error());
    // The BIO reads straight from `pem` without copying, so `pem` must outlive it.
    bio_ptr bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
    key_ptr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key) return std::unexpected(openssl_error("Cannot read the key " + file.string()));
    return key;
}

// Reads only the first certificate in the file. In the server's chain file that is the leaf.
result<cert_ptr> load_cert(const std::filesystem::path& file) {
    auto pem = read_file(file);
    if (!pem) return std::unexpected(pem.error());
    bio_ptr bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
    cert_ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) return std::unexpected(openssl_error("Cannot read the certificate " + file.string()));
    return cert;
}

// True when the certificate is still valid `margin_days` from now.
bool valid_for(X509* cert, long margin_days) {
    time_t when = time(nullptr) + margin_days * k_day;
    // X509_cmp_time returns 0 when it cannot read the time, so an unreadable end date counts as
    // not valid.
    return X509_cmp_time(X509_get0_notAfter(cert), &when) > 0;
}

struct authority {
    key_ptr key;
    cert_ptr cert;
};

// An existing pair is kept if both files load, more than 30 days remain and the key belongs to the
// certificate; otherwise a new pair replaces it. A new CA also makes server_cert_usable reject the
// old server certificate, and clients need the new CA file.
result<authority> load_or_make_ca(const tls_files& files, const std::filesystem::path& key_file) {
    if (std::filesystem::exists(files.ca_certificate) && std::filesystem::exists(key_file)) {
        auto key = load_key(key_file);
        auto cert = load_cert(files.ca_certificate);
        if (key && cert && valid_for(cert->get(), k_renew_days) &&
            X509_check_private_key(cert->get(), key->get()) == 1) {
            return authority{std::move(*key), std::move(*cert)};
        }
        ERR_clear_error();
    }
    auto key = make_key();
    if (!key) return std::unexpected(key.error());
    auto cert = new_certificate(key->get(), "Quorvix Local Services CA", k_ca_days);
    if (!cert) return std::unexpected(cert.error());
    X509* c = cert->get();
    // "pathlen:0" lets this CA sign server certificates but no further CAs. The subject key
    // identifier is needed later, when the server certificate's authority key identifier is copied
    // from it.
    if (!add_extension(c, c, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
        !add_extension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !add_extension(c, c, NID_subject_key_identifier, "hash")) {
        return std::unexpected(openssl_error("Cannot add CA extensions"));
    }
    if (auto signed_ok = sign(c, c, key->get()); !signed_ok) return std::unexpected(signed_ok.error());
    auto key_text = key_pem(key->get());
    auto cert_text = cert_pem(c);
    if (!key_text) return std::unexpected(key_text.error());
    if (!cert_text) return std::unexpected(cert_text.error());
    // Both texts are encoded before either file is touched. If the process stops between the two
    // writes, the new key does not match the old certificate, or has none, and the next start
    // makes a new pair.
    if (auto w = write_file_atomically(key_file, *key_text, 0600); !w) return std::unexpected(w.error());
    if (auto w = write_file_atomically(files.ca_certificate, *cert_text, 0644); !w) return std::unexpected(w.error());
    return authority{std::move(*key), std::move(*cert)};
}

// X509_verify checks only the signature against the CA's key, so the end date and the match with
// the private key are tested separately. A false result is an ordinary outcome that leads to a new
// pair, not an error.
bool server_cert_usable(const tls_files& files, const authority& ca) {
    if (!std::filesystem::exists(files.server_certificate) || !std::filesystem::exists(files.server_key)) return false;
    auto key = load_key(files.server_key);
    auto cert = load_cert(files.server_certificate);
    const bool usable = key && cert && valid_for(cert->get(), k_renew_days) &&
                        X509_check_private_key(cert->get(), key->get()) == 1 &&
                        X509_verify(cert->get(), ca.key.get()) == 1;
    ERR_clear_error();
    return usable;
}

result<void> make_server_cert(const tls_files& files, const authority& ca) {
    auto key = make_key();
    if (!key) return std::unexpected(key.error());
    auto cert = new_certificate(key->get(), "localhost", k_server_days);
    if (!cert) return std::unexpected(cert.error());
    X509* c = cert->get();
    // Clients match the host against the subject alternative names, where a name and an IP address
    // are separate kinds of entry, so both are listed.
    if (!add_extension(c, ca.cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !add_extension(c, ca.cert.get(), NID_key_usage, "critical,digitalSignature") ||
        !add_extension(c, ca.cert.get(), NID_ext_key_usage, "serverAuth") ||
        !add_extension(c, ca.cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1") ||
        !add_extension(c, ca.cert.get(), NID_subject_key_identifier, "hash") ||
        !add_extension(c, ca.cert.get(), NID_authority_key_identifier, "keyid:always")) {
        return std::unexpected(openssl_error("Cannot add server certificate extensions"));
    }
    if (auto signed_ok = sign(c, ca.cert.get(), ca.key.get()); !signed_ok) return std::unexpected(signed_ok.error());
    auto key_text = key_pem(key->get());
    auto leaf_text = cert_pem(c);
    auto ca_text = cert_pem(ca.cert.get());
    if (!key_text) return std::unexpected(key_text.error());
    if (!leaf_text) return std::unexpected(leaf_text.error());
    if (!ca_text) return std::unexpected(ca_text.error());
    if (auto w = write_file_atomically(files.server_key, *key_text, 0600); !w) return std::unexpected(w.error());
    // The leaf must come first: a TLS chain starts with it, and load_cert reads only the first
    // certificate when this file is checked at the next start.
    if (auto w = write_file_atomically(files.server_certificate, *leaf_text + *ca_text, 0644); !w) {
        return std::unexpected(w.error());
    }
    return {};
}

}  // namespace

// The directory is made first because the lock file lives in it. `lock` stays in scope until the
// function returns, so it covers the checks as well as the writes.
result<tls_files> ensure_tls_files(const std::filesystem::path& data_dir) {
    if (auto made = make_private_directory(data_dir); !made) return std::unexpected(made.error());
    // The CA key and certificate (and the server's pair) must match each other. A second server
    // starting at the same moment waits here, then finds and uses the files the first one made.
    auto lock = file_lock::acquire(data_dir / "setup.lock");
    if (!lock) return std::unexpected(lock.error());
    const tls_files files{.ca_certificate = data_dir / "ca.pem",
                          .server_certificate = data_dir / "server.pem",
                          .server_key = data_dir / "server.key"};
    auto ca = load_or_make_ca(files, data_dir / "ca.key");
    if (!ca) return std::unexpected(ca.error());
    if (!server_cert_usable(files, *ca)) {
        if (auto made = make_server_cert(files, *ca); !made) return std::unexpected(made.error());
    }
    return files;
}

}  // namespace quorvix::server
