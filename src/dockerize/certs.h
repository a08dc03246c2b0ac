// Certificates made with OpenSSL: the fallback certificate of nginx, the
// MariaDB TLS set of a site, and the trust test of mkcert's CA.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "dockerize/files.h"

namespace coralvane::dockerize {

// Writes a self-signed EC P-256 certificate for "localhost" (CA, ten
// years, ECDSA-SHA256) and its key as an EC private key, both PEM: the
// certificate 0644, the key 0600 and given to keyOwner (the user of the
// container that reads it). Fails with "failed to write NAME: ..." naming
// the file's base name.
Result<void> CreateSelfSignedCert(const std::string& certPath, const std::string& keyPath,
                                  const FileOwner& keyOwner = {});

// The files of a site's MariaDB TLS set, in the certs directory.
const std::vector<std::string>& MariadbCertFiles();

// Creates the CA, server and client certificates, keys and requests in dir
// unless all eight files exist. serverNames: DNS names and IP addresses the
// server certificate is valid for (localhost and 127.0.0.1 always are).
// Certificates and requests are 0644, keys 0600: the server's key belongs
// to serverKeyOwner (the database container's user); the CA's and the
// client's stay with this process's user, as no container reads them. A
// complete set is kept, but its keys get these modes and owners.
Result<void> EnsureMariadbCerts(const std::string& dir, const std::vector<std::string>& serverNames,
                                const FileOwner& serverKeyOwner = {});

// Whether the first certificate of the PEM text verifies against the
// system's trusted roots (OpenSSL's default locations, which SSL_CERT_FILE
// and SSL_CERT_DIR can move).
bool IsTrustedBySystem(const std::string& pem);

}  // namespace coralvane::dockerize
