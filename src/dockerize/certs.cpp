/*
 * Generates certificates with OpenSSL in two forms. One is a self-signed P-256 certificate for
 * localhost. The other is a MariaDB set: an RSA root CA plus server and client leaves signed by
 * it, each with its key and signing request. Helpers hold OpenSSL objects in unique_ptr with their
 * free functions and encode objects to PEM through memory BIOs. Files are written atomically with
 * 0644 for public material and 0600 for keys, and failures become messages naming the file that
 * could not be written. IsTrustedBySystem checks a PEM certificate against the default trust
 * store.
 */
#include "dockerize/certs.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>

#include "dockerize/files.h"
#include "platform/fs.h"
#include "platform/net_probe.h"
#include "platform/system.h"
#include "util/path.h"

namespace coralvane::dockerize {
namespace {

// Lets unique_ptr call an OpenSSL free function, so every early return below releases keys,
// certificates, requests and BIOs.
template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using ReqPtr = std::unique_ptr<X509_REQ, Deleter<X509_REQ, X509_REQ_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Takes the oldest queued OpenSSL error and clears the rest, so later messages pick up no stale
// codes. With nothing queued, the message is just `what`.
std::string sslError(const std::string& what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return what + ": " + buffer;
}

enum class KeyForm { Traditional, Pkcs8 };

// Traditional writes the algorithm-specific PEM form (for RSA "BEGIN RSA PRIVATE KEY"), Pkcs8 the
// generic "BEGIN PRIVATE KEY". Both are unencrypted, since no cipher is given.
Result<std::string> keyPem(EVP_PKEY* key, KeyForm form) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  int ok = form == KeyForm::Traditional
               ? PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr,
                                                      nullptr)
               : PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  if (!ok) return fail(sslError("encode private key"));
  char* data = nullptr;
  // The data pointer belongs to the BIO, so it is copied into a string before the BIO is freed.
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

template <typename T>
Result<std::string> toPem(const T* object, int (*write)(BIO*, const T*)) {
  // Same copy-out as keyPem, for any object that has a PEM writer taking a const pointer.
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!write(bio.get(), object)) return fail(sslError("encode PEM"));
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

// Ten calendar years from now.
void setValidity(X509* cert) {
  std::time_t now = std::time(nullptr);
  // Adding to the calendar year keeps the end on the same date ten years later, independent of
  // leap days. notBefore is set to the current time.
  std::tm later = platform::UtcCalendar(now);
  later.tm_year += 10;
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  ASN1_TIME_set(X509_getm_notAfter(cert), platform::FromUtcCalendar(later));
}

Result<void> setRandomSerial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return fail(sslError("random serial"));
  // Clearing the top bit keeps the 128-bit serial positive, since serials are encoded as signed
  // integers.
  bytes[0] &= 0x7f;  // positive
  std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> number(BN_bin2bn(bytes, sizeof bytes, nullptr));
  if (!number || !BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert))) {
    return fail(sslError("set serial"));
  }
  return {};
}

Result<void> addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Setting issuer and subject lets "hash" and "keyid:always" values read the subject key and the
  // issuer's key identifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return fail(sslError("extension " + value));
  // The extension is freed here whether adding worked or not.
  int ok = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  if (!ok) return fail(sslError("add extension " + value));
  return {};
}

// The caller owns the returned name and frees it once the certificate or request has taken its
// copy.
X509_NAME* makeName(const std::string& commonName) {
  X509_NAME* name = X509_NAME_new();
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  return name;
}

struct CertSpec {
  std::string commonName;
  std::vector<std::pair<int, std::string>> extensions;
};

// A certificate for key, signed by issuerKey under issuer (itself when
// issuer is null).
Result<CertPtr> makeCert(const CertSpec& spec, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
  CertPtr cert(X509_new());
  if (!cert) return fail(sslError("new certificate"));
  // Version value 2 means an X.509 v3 certificate, which is what allows extensions.
  X509_set_version(cert.get(), 2);
  CV_TRY(setRandomSerial(cert.get()));
  setValidity(cert.get());
  X509_NAME* subject = makeName(spec.commonName);
  X509_set_subject_name(cert.get(), subject);
  // A null issuer makes the certificate self-issued, with the issuer name equal to the subject.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : subject);
  // The setters copy the name, so it is freed right away.
  X509_NAME_free(subject);
  if (!X509_set_pubkey(cert.get(), key)) return fail(sslError("set public key"));
  X509* signer = issuer ? issuer : cert.get();
  for (const auto& [nid, value] : spec.extensions) {
    CV_TRY(addExtension(cert.get(), signer, nid, value));
  }
  // Extensions are added before signing so the signature covers them; every certificate here is
  // signed with SHA-256.
  if (!X509_sign(cert.get(), issuerKey, EVP_sha256())) return fail(sslError("sign certificate"));
  return cert;
}

Result<ReqPtr> makeRequest(const std::string& commonName, EVP_PKEY* key) {
  ReqPtr req(X509_REQ_new());
  X509_REQ_set_version(req.get(), 0);
  X509_NAME* subject = makeName(commonName);
  X509_REQ_set_subject_name(req.get(), subject);
  X509_NAME_free(subject);
  X509_REQ_set_pubkey(req.get(), key);
  // The request is signed by its own key; it is written out but not used when makeCert builds the
  // certificate.
  if (!X509_REQ_sign(req.get(), key, EVP_sha256())) return fail(sslError("sign request"));
  return req;
}

Result<KeyPtr> rsaKey() {
  // 2048-bit RSA is used for every key of the MariaDB set, the CA included.
  KeyPtr key(EVP_RSA_gen(2048));
  if (!key) return fail(sslError("generate RSA key"));
  return key;
}

std::string baseName(const std::string& path) {
  return platform::PathString(platform::FsPath(path).filename());
}

// Certificates and requests are public; a key is for its owner alone.
constexpr unsigned kPublicMode = 0644;
constexpr unsigned kKeyMode = 0600;

Result<void> writePem(const std::string& path, const Result<std::string>& pem, unsigned mode,
                      const FileOwner& owner = {}) {
  // Taking the encoding result lets an encoding error and a write error share the same "failed to
  // write NAME: " prefix.
  if (!pem) return wrap("failed to write " + baseName(path) + ": ", pem.error());
  auto written = WriteFileAtomic(path, *pem, mode, owner);
  if (!written) return wrap("failed to write " + baseName(path) + ": ", written.error());
  return {};
}

// The owner of a key of the MariaDB set: only the server's is read by a
// container.
FileOwner mariadbKeyOwner(const std::string& file, const FileOwner& serverKeyOwner) {
  // "root-ca-key.pem" and "client-key.pem" get the default owner.
  return file == "server-key.pem" ? serverKeyOwner : FileOwner{};
}

bool isKeyFile(const std::string& file) {
  // Matches the three key files of the set; the length test keeps "-key.pem" alone from matching.
  return file.size() > 8 && file.compare(file.size() - 8, 8, "-key.pem") == 0;
}

std::string subjectAltNames(const std::vector<std::string>& names) {
  std::string value;
  for (const std::string& name : names) {
    if (!value.empty()) value += ",";
    const bool ip = platform::IsLoopbackAddress(name).has_value();
    value += (ip ? "IP:" : "DNS:") + name;
  }
  return value;
}

}  // namespace

Result<void> CreateSelfSignedCert(const std::string& certPath, const std::string& keyPath,
                                  const FileOwner& keyOwner) {
  // The certificate is its own CA (CA:TRUE, keyCertSign) and names only localhost, so it can be
  // imported as a trust root.
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key)
    return fail("failed to write " + baseName(keyPath) + ": " + sslError("generate EC key"));
  CertSpec spec{"localhost",
                {{NID_basic_constraints, "critical,CA:TRUE"},
                 {NID_key_usage, "critical,digitalSignature,keyCertSign"},
                 {NID_ext_key_usage, "serverAuth"},
                 {NID_subject_alt_name, "DNS:localhost"}}};
  auto cert = makeCert(spec, key.get(), nullptr, key.get());
  if (!cert) return wrap("failed to write " + baseName(certPath) + ": ", cert.error());
  // The certificate is written first with public mode, then the key with 0600 and the given owner.
  CV_TRY(writePem(certPath, toPem<X509>(cert->get(), PEM_write_bio_X509), kPublicMode));
  return writePem(keyPath, keyPem(key.get(), KeyForm::Traditional), kKeyMode, keyOwner);
}

const std::vector<std::string>& MariadbCertFiles() {
  static const std::vector<std::string> files = {
      "root-ca.pem",    "root-ca-key.pem", "server-cert.pem", "server-key.pem",
      "server-req.pem", "client-cert.pem", "client-key.pem",  "client-req.pem"};
  return files;
}

Result<void> EnsureMariadbCerts(const std::string& dir, const std::vector<std::string>& serverNames,
                                const FileOwner& serverKeyOwner) {
  auto path = [&dir](const std::string& file) { return util::NormalizePath(dir + "/" + file); };
  bool complete = true;
  for (const std::string& file : MariadbCertFiles()) {
    // Any of the eight files missing regenerates the whole set, since the leaves must be signed by
    // the CA key written alongside them.
    if (!util::IsFileExists(path(file))) complete = false;
  }
  if (complete) {
    // A set written by an older version may have readable keys.
    for (const std::string& file : MariadbCertFiles()) {
      // Only keys are re-protected. The server key gets serverKeyOwner so a container can read it;
      // the others get the default owner.
      if (!isKeyFile(file)) continue;
      const FileOwner owner = mariadbKeyOwner(file, serverKeyOwner);
      // An existing complete set is kept even if serverNames changed; only key permissions and
      // owners are set again.
      CV_TRY_WRAP("failed to protect " + file + ": ",
                  platform::SetPathAccess(path(file), kKeyMode, owner.uid, owner.gid));
    }
    return {};
  }

  // The CA is self-signed with its own key, and its subjectKeyIdentifier "hash" lets the leaves'
  // authorityKeyIdentifier point at it.
  CV_ASSIGN_WRAP(KeyPtr caKey, "failed to write root-ca-key.pem: ", rsaKey());
  CertSpec caSpec{"MariaDB Admin",
                  {{NID_basic_constraints, "critical,CA:TRUE"},
                   {NID_key_usage, "critical,keyCertSign,cRLSign"},
                   {NID_subject_key_identifier, "hash"}}};
  CV_ASSIGN_WRAP(CertPtr ca, "failed to write root-ca.pem: ",
                 makeCert(caSpec, caKey.get(), nullptr, caKey.get()));

  std::vector<std::string> names = {"localhost", "127.0.0.1"};
  for (const std::string& name : serverNames) {
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  }
  struct Leaf {
    const char* prefix;
    const char* commonName;
    std::string usage;
    std::string altNames;
  };
  // Only the server certificate carries subject alternative names; the client leaf gets none.
  const Leaf leaves[] = {
      {"server", "MariaDB Server", "serverAuth", subjectAltNames(names)},
      {"client", "MariaDB Client", "clientAuth", ""},
  };
  struct Output {
    std::string file;
    Result<std::string> pem;
  };
  // Every key, request and certificate is made before any file is written, so a generation or
  // signing failure returns with nothing written. Encoding failures surface later in writePem.
  std::vector<Output> outputs;
  outputs.push_back({path("root-ca.pem"), toPem<X509>(ca.get(), PEM_write_bio_X509)});
  outputs.push_back({path("root-ca-key.pem"), keyPem(caKey.get(), KeyForm::Traditional)});
  for (const Leaf& leaf : leaves) {
    std::string prefix = leaf.prefix;
    CV_ASSIGN_WRAP(KeyPtr key, "failed to write " + prefix + "-key.pem: ", rsaKey());
    CV_ASSIGN_WRAP(ReqPtr req, "failed to write " + prefix + "-req.pem: ",
                   makeRequest(leaf.commonName, key.get()));
    CertSpec spec{leaf.commonName,
                  {{NID_basic_constraints, "critical,CA:FALSE"},
                   {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                   {NID_ext_key_usage, leaf.usage},
                   {NID_authority_key_identifier, "keyid:always"}}};
    if (!leaf.altNames.empty()) spec.extensions.push_back({NID_subject_alt_name, leaf.altNames});
    CV_ASSIGN_WRAP(CertPtr cert, "failed to write " + prefix + "-cert.pem: ",
                   makeCert(spec, key.get(), ca.get(), caKey.get()));
    outputs.push_back(
        {path((prefix + "-cert.pem").c_str()), toPem<X509>(cert.get(), PEM_write_bio_X509)});
    // Leaf keys use the PKCS#8 form, while the CA key stays in the traditional form.
    outputs.push_back({path((prefix + "-key.pem").c_str()), keyPem(key.get(), KeyForm::Pkcs8)});
    outputs.push_back(
        {path((prefix + "-req.pem").c_str()), toPem<X509_REQ>(req.get(), PEM_write_bio_X509_REQ)});
  }
  for (const Output& output : outputs) {
    const std::string file = baseName(output.file);
    // Mode and owner follow the file name: keys get 0600 and the server key is owned by
    // serverKeyOwner; all other files get 0644.
    CV_TRY(writePem(output.file, output.pem, isKeyFile(file) ? kKeyMode : kPublicMode,
                    mariadbKeyOwner(file, serverKeyOwner)));
  }
  return {};
}

bool IsTrustedBySystem(const std::string& pem) {
  // A failure to parse, load default paths or set up verification is reported as not trusted, with
  // the error queue cleared.
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) {
    ERR_clear_error();
    return false;
  }
  std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>> store(X509_STORE_new());
  // Loads OpenSSL's default certificate file and directory with no extra chain, so a self-signed
  // certificate verifies only if it is itself in that store.
  if (!store || !X509_STORE_set_default_paths(store.get())) {
    ERR_clear_error();
    return false;
  }
  std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>> ctx(
      X509_STORE_CTX_new());
  if (!ctx || !X509_STORE_CTX_init(ctx.get(), store.get(), cert.get(), nullptr)) {
    ERR_clear_error();
    return false;
  }
  // Only a full chain to a trusted root counts. Errors are cleared so they do not appear in later
  // sslError messages.
  bool ok = X509_verify_cert(ctx.get()) == 1;
  ERR_clear_error();
  return ok;
}

}  // namespace coralvane::dockerize
