// The start-up backup after a day on which one article changed: the copy it replaces brought up to
// date in place, beside a new copy of the whole catalogue.
//
// backup_bench --refresh CATALOGUE: changes one article, then makes the start-up backup, which
//   refreshes the daily copy (one is made first, untimed, when there is none);
// backup_bench --whole CATALOGUE: the same with no copy to refresh, so a new copy is written.
// Each prints "SECONDS WRITTEN_KIB ARTICLES": the backup's wall time, what the process wrote to
// disk meanwhile (write_bytes of /proc/self/io), and the articles in the catalogue.

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/engine/Connection.h"
#include "table/Backups.h"

namespace {

namespace fs = std::filesystem;
using velmora::table::BackupOutcome;
using velmora::table::BackupResult;
using velmora::table::BackupSettings;
using velmora::table::BackupSlot;
using velmora::table::CatalogueBackup;

long long WrittenBytes() {
  std::ifstream io("/proc/self/io");
  std::string field;
  long long value = 0;
  while (io >> field >> value) {
    if (field == "write_bytes:") return value;
  }
  return -1;
}

BackupSettings DailyOnly() {
  BackupSettings settings;
  settings.folder = "backups-bench";
  settings.keep = {BackupSlot::Daily};
  return settings;
}

bool Backup(const fs::path& catalogue) {
  const BackupResult result = CatalogueBackup(catalogue, DailyOnly()).MakeStartBackup();
  if (result.outcome == BackupOutcome::Made) return true;
  std::fprintf(stderr, "backup_bench: %s\n", result.message.c_str());
  return false;
}

// Appends a character to the body of the article in the middle, as the article window would save
// it: the search index follows in the same transaction.
std::int64_t ChangeOneArticle(const fs::path& catalogue) {
  velmora::db::Connection connection(catalogue);
  connection.Execute(
      "UPDATE [table] SET item = item || '.' WHERE id = (SELECT id FROM [table] ORDER BY id "
      "LIMIT 1 OFFSET (SELECT count(*) / 2 FROM [table]))");
  const velmora::db::CursorPtr count = connection.Prepare("SELECT count(*) FROM [table]");
  return count->Step() ? count->Int(0) : -1;
}

int Run(const fs::path& catalogue, bool refresh) {
  const std::vector<velmora::table::BackupFile> backups =
      velmora::table::ListBackups(catalogue, DailyOnly());
  if (refresh && backups.empty() && !Backup(catalogue)) return 1;
  if (!refresh) {
    for (const velmora::table::BackupFile& backup : backups) {
      velmora::db::RemoveDatabaseFile(backup.file);
    }
  }
  const std::int64_t articles = ChangeOneArticle(catalogue);
  const long long before = WrittenBytes();
  const auto start = std::chrono::steady_clock::now();
  if (!Backup(catalogue)) return 1;
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  const long long written = WrittenBytes() - before;
  std::printf("%.6f %lld %lld\n", seconds.count(), written / 1024,
              static_cast<long long>(articles));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const QCoreApplication application(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "--refresh") == 0) return Run(argv[2], true);
  if (argc == 3 && std::strcmp(argv[1], "--whole") == 0) return Run(argv[2], false);
  std::fprintf(stderr, "usage: backup_bench --refresh|--whole CATALOGUE\n");
  return 2;
}
