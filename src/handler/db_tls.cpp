/*
 * Validates the PEM files of a TLS database connection with OpenSSL before connecting.
 * dbTlsSettings reads each configured file whole, then loads the client certificate and key from
 * memory BIOs and checks that they match. It also counts the certificates in the CA file, and it
 * records a path only after that file passes. The unique_ptr wrappers free each OpenSSL object on
 * every return.
 */
#include "handler/db_tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "util/file.h"

namespace coralvane::handler {

namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;

// Takes the oldest queued OpenSSL error and clears the rest, so later checks start clean. An empty
// queue is reported as missing PEM data.
std::string sslReason() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no PEM data found";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

Result<std::string> readFile(const std::string& path) {
  CV_ASSIGN(util::File file, util::File::Open(path, util::OpenMode::Read));
  std::string text;
  char block[16384];
  for (;;) {
    CV_ASSIGN(size_t got, file.Read(block, sizeof block));
    if (got == 0) break;
    text.append(block, got);
  }
  return text;
}

// The BIO reads text in place, so text must outlive it.
Bio memoryBio(const std::string& text) {
  return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

Result<void> checkKeyPair(const std::string& certFile, const std::string& keyFile) {
  const std::string prefix = "dbhandler: Failed to load client certificate and key: ";
  CV_ASSIGN_WRAP(std::string certText, prefix, readFile(certFile));
  CV_ASSIGN_WRAP(std::string keyText, prefix, readFile(keyFile));
  // Drops errors left by earlier calls, so that sslReason reports this load's failure.
  ERR_clear_error();
  Bio certBio = memoryBio(certText);
  X509Ptr cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
  if (!cert) return fail(prefix + certFile + ": " + sslReason());
  Bio keyBio = memoryBio(keyText);
  Key key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  if (!key) return fail(prefix + keyFile + ": " + sslReason());
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    return fail(prefix + "private key does not match public key");
  }
  return {};
}

}  // namespace

int countPemCertificates(const std::string& pem) {
  Bio bio = memoryBio(pem);
  int count = 0;
  while (X509Ptr cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) ++count;
  ERR_clear_error();
  return count;
}

Result<DbTlsSettings> dbTlsSettings(const types::RestoreDbOptions& options) {
  DbTlsSettings tls;
  // Only a complete pair is checked and used; one file alone leaves both fields empty.
  if (!options.DbSSLClientCertFile.empty() && !options.DbSSLClientKeyFile.empty()) {
    CV_TRY(checkKeyPair(options.DbSSLClientCertFile, options.DbSSLClientKeyFile));
    tls.CertFile = options.DbSSLClientCertFile;
    tls.KeyFile = options.DbSSLClientKeyFile;
  }
  if (!options.DbSSLCaCertFile.empty()) {
    CV_ASSIGN(std::string pem, readFile(options.DbSSLCaCertFile));
    if (countPemCertificates(pem) == 0) return fail("dbhandler: Failed to append PEM");
    tls.CaFile = options.DbSSLCaCertFile;
  }
  tls.IsVerify = !tls.CaFile.empty() || options.DbSSLMode != "skip-verify";
  return tls;
}

}  // namespace coralvane::handler
