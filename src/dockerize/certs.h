// Certificates made with OpenSSL: the fallback certificate of nginx, the
// MariaDB TLS set of a site, and the trust test of mkcert's CA.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace coralvane::dockerize {

// Writes a self-signed EC P-256 certificate for "localhost" (CA, ten
// years, ECDSA-SHA256) and its key as an EC private key, both PEM. Fails
// with "failed to write NAME: ..." naming the file's base name.
Result<void> CreateSelfSignedCert(const std::string& certPath, const std::string& keyPath);

// The files of a site's MariaDB TLS set, in the certs directory.
const std::vector<std::string>& MariadbCertFiles();

// Creates the CA, server and client certificates, keys and requests in dir
// unless all eight files exist. serverNames: DNS names and IP addresses the
// server certificate is valid for (localhost and 127.0.0.1 always are).
Result<void> EnsureMariadbCerts(const std::string& dir,
                                const std::vector<std::string>& serverNames);

// Whether the first certificate of the PEM text verifies against the
// system's trusted roots (OpenSSL's default locations, which SSL_CERT_FILE
// and SSL_CERT_DIR can move).
bool IsTrustedBySystem(const std::string& pem);

}  // namespace coralvane::dockerize
