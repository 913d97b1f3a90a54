#include "table/Compact.h"

#include <QCoreApplication>
#include <system_error>

#include "platform/text/Message.h"

namespace velmora::table {
namespace fs = std::filesystem;

namespace {

std::uint64_t OnDisk(const fs::path& catalogue) {
  std::uint64_t bytes = 0;
  for (const char* suffix : {"", "-wal"}) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(catalogue.string() + suffix, error);
    if (!error) bytes += size;
  }
  return bytes;
}

}  // namespace

CompactResult CompactCatalogue(const fs::path& catalogue, int busyTimeoutMs) {
  const Database db = Database::OpenExisting(catalogue, busyTimeoutMs);
  const std::uint64_t before = OnDisk(catalogue);
  // The rewritten file passes through the log before it replaces the old one.
  if (auto refusal =
          LackOfRoom(fs::absolute(catalogue).parent_path(), db.SizeInBytes(),
                     text::Message(QCoreApplication::translate("Compact", "Каталог не сжат")))) {
    throw CatalogueError(*refusal);
  }
  db.Exec("VACUUM", QT_TRANSLATE_NOOP("SqliteFile", "сжать"));
  // The first column says whether a reader kept the checkpoint from finishing.
  const bool logKept = db.Integer("PRAGMA wal_checkpoint(TRUNCATE)") != 0;
  return {before, OnDisk(catalogue), logKept};
}

}  // namespace velmora::table
