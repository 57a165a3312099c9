// One whole vault sync, in its fixed order: the account check and the link
// guard, the key envelope, the push, the pull and, after a refused rollback,
// a second push. Every step keeps its progress in the database, so a run that
// fails keeps what it committed and the next run goes on from there.
#pragma once

#include "error/error.hpp"

namespace velmor::database { struct Db; }

namespace velmor::cloud {

class CloudClient;
struct SyncReport;

// The report of a finished run. A vault that exists neither here nor in the
// account ends after the envelope step ("nothing_to_sync") with nothing
// written. Never reads or changes the vault's key: it moves ciphertext only.
[[nodiscard]] error::Result<SyncReport> sync_vault(database::Db& db, CloudClient& client);

}  // namespace velmor::cloud
