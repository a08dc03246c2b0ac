// Checks of the PEM files a TLS database connection uses, made before the
// connection so that a bad file gives its own error.
#pragma once

#include <string>

#include "base/result.h"
#include "handler/db_connection.h"
#include "types/options.h"

namespace coralvane::handler {

// The TLS settings of the options: the client certificate and key when
// both are given (they must load as a matching pair), the CA file when
// given (it must hold at least one certificate, else "dbhandler: Failed to
// append PEM"), and verification unless there is no CA file and DbSSLMode
// is "skip-verify".
Result<DbTlsSettings> dbTlsSettings(const types::RestoreDbOptions& options);

// The number of PEM certificates in the text.
int countPemCertificates(const std::string& pem);

}  // namespace coralvane::handler
