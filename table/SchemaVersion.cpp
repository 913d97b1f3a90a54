#include "table/SchemaVersion.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>

#include "platform/engine/Connection.h"
#include "platform/engine/EngineError.h"
#include "platform/engine/Transaction.h"
#include "platform/text/Message.h"
#include "table/Backups.h"
#include "table/CatalogueDialect.h"

namespace velmora::table {
namespace fs = std::filesystem;

namespace {

// A checked copy of the catalogue file as it is before the upgrade, its bytes counted as its
// pages are copied; a cancel stops the copy at its next step.
std::optional<fs::path> BackUp(const fs::path& catalogue, int version, work::Progress* progress) {
  CatalogueBackup backup(catalogue);
  std::error_code error;
  const std::uintmax_t bytes = fs::file_size(catalogue, error);
  if (progress != nullptr && !error) progress->SetByteTotal(bytes);
  std::uint64_t counted = 0;
  const auto copied =
      backup.CopyIntoBackups("version-" + std::to_string(version), [&](int done, int total) {
        if (progress == nullptr) return;
        if (progress->Cancelled()) backup.Cancel();
        if (error || total <= 0) return;
        const std::uint64_t reached =
            bytes * static_cast<std::uint64_t>(done) / static_cast<std::uint64_t>(total);
        if (reached > counted) progress->AddBytes(reached - counted);
        counted = std::max(counted, reached);
      });
  if (!copied) throw work::WorkCancelled{};
  return copied;
}

}  // namespace

int CheckSchemaVersion(db::Connection& connection) {
  const int found = DialectOf(connection).SchemaVersion(connection);
  if (found > kSchemaVersion) {
    throw db::EngineError(text::Message(
        QCoreApplication::translate(
            "SchemaVersion",
            "Каталог %1 сделан более новой версией Velmora: схема в нём версии %2, а эта Velmora "
            "знает схемы до версии %3. Откройте его более новой версией Velmora."),
        {connection.File().string(), std::to_string(found), std::to_string(kSchemaVersion)}));
  }
  return found;
}

bool MayUpgradeSchema(db::Connection& connection) {
  return DialectOf(connection).MayChangeSchema(connection);
}

std::optional<fs::path> UpgradeSchema(db::Connection& connection, work::Progress* progress) {
  const int found = CheckSchemaVersion(connection);
  if (found == kSchemaVersion) return std::nullopt;
  std::optional<fs::path> backup;
  if (connection.Can().fileCare) backup = BackUp(connection.File(), found, progress);
  try {
    db::Transaction transaction(connection);
    // Another program may have upgraded it meanwhile, or made it newer.
    if (CheckSchemaVersion(connection) == kSchemaVersion) {
      if (backup) RemoveDatabaseFile(*backup);
      return std::nullopt;
    }
    DialectOf(connection).UpgradeSchema(connection);
    work::ThrowIfCancelled(progress);
    transaction.Commit();
  } catch (...) {
    if (backup) RemoveDatabaseFile(*backup);
    throw;
  }
  return backup;
}

void UpgradeBeforeWriting(db::Connection& connection) {
  // Another program's database is never changed; its own writes refuse it.
  if (!DialectOf(connection).HoldsCatalogue(connection)) return;
  // Only a file is copied first; a server's catalogue waits for its administrator's consent.
  if (CheckSchemaVersion(connection) < kSchemaVersion && connection.Can().fileCare &&
      MayUpgradeSchema(connection)) {
    UpgradeSchema(connection);
  }
}

}  // namespace velmora::table
