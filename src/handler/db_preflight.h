// What a restore asks of the target database before it changes anything.
#pragma once

#include "base/result.h"
#include "handler/db_connection.h"

namespace coralvane::handler {

// Proves on a scratch table of the temporary prefix that the account may
// create, alter, rename, fill and drop tables in the connection's
// database: each step the import and the final swap need. Fails with the
// step and the server's error ("cannot create a table: Error 1142 ...");
// the scratch tables are gone afterwards whenever the account may drop them.
Result<void> CheckTableRights(DbConnection& db);

}  // namespace coralvane::handler
