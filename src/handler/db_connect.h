// The steps of DbHandler::Connect, each usable on its own.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "handler/db_connection.h"
#include "types/options.h"

namespace coralvane::handler {

// The connection settings of the options: Unix socket DbSocketPath when
// set, else TCP to DbHost ("host", "host:port", "[v6]:port"; port 3306 by
// default); DbTimeout as a duration (a text that does not parse means no
// limit); TLS when IsDbUseSSL (see dbTlsSettings). Fails on a port that is
// not a number from 1 to 65535 and on TLS file errors.
Result<DbConnectSettings> dbConnectSettings(const types::Options& options);

// Opens the connection and pings the server. A refused TCP connection has
// ": connect: connection refused" added to its message.
Result<std::unique_ptr<DbConnection>> connectWithConfig(const DbConnectSettings& settings);

// connectWithConfig, and when shouldTryUnixSocket allows it, once more over
// the socket findUnixSocket names; otherwise the first error stands.
Result<std::unique_ptr<DbConnection>> connectWithRetry(const DbConnectSettings& settings,
                                                       std::string_view address);

// True for a TCP connection to "localhost" or "localhost:<port>" that was
// refused.
bool shouldTryUnixSocket(const DbConnectSettings& settings, std::string_view address,
                         const Error& error);

// The MySQL socket that the PHP interpreter ("php -i") is configured with,
// when it exists; empty otherwise.
std::string findUnixSocket();

// The socket path of mysqli.default_socket, else of
// pdo_mysql.default_socket, in "php -i" output: the local value, or the
// master value when the local one is blank; only a path where a socket
// exists counts. Empty when there is none.
std::string unixSocketFromPhpInfo(std::string_view phpInfo);

}  // namespace coralvane::handler
