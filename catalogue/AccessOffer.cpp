/*
 * Offers to turn an Access catalogue into a new one, asking first and reporting afterwards.
 * OfferAccessImport checks the file and asks, ImportShowingProgress runs the copying behind a
 * dialog, and the report it returns is shown as lines of text. Cancelling and failing both arrive
 * as exceptions, so the closing message is built from a finished report.
 */
#include "catalogue/AccessOffer.h"

#include <QCoreApplication>
#include <algorithm>
#include <climits>

#include "access/Import.h"
#include "platform/ui/Background.h"
#include "platform/ui/Prompts.h"
#include "platform/ui/WorkDialog.h"

namespace velmora::catalogue {
namespace {

QString Native(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

// The progress takes an int while the import counts in 64 bits: 3000000000 becomes 2147483647
// instead of turning negative.
int Clamped(std::uint64_t count) {
  return static_cast<int>(std::min<std::uint64_t>(count, INT_MAX));
}

// The import runs on a worker, so that a file that holds its reader up leaves the window alive and
// "Отмена" ends it at once.
access::ImportReport ImportShowingProgress(const std::filesystem::path& file, QWidget* parent) {
  ui::WorkDialog dialog(
      parent,
      QCoreApplication::translate("AccessOffer", "Перенос статей из %1…").arg(Native(file)));
  dialog.Dialog().setObjectName(QStringLiteral("AccessImportProgress"));
  dialog.SetCountText(QCoreApplication::translate("AccessOffer", "Статей: %1 из %2"));
  access::ImportReport report;
  // The work fills report through a reference, so report has to outlive it and is read after
  // RunInBackground returns.
  ui::RunInBackground(dialog, [&](work::Progress& progress) {
    report = access::ReplaceAccessCatalogue(file, access::kDefaultCodePage,
                                            [&progress](std::uint64_t done, std::uint64_t total) {
                                              // The maximum goes first, so that the position is
                                              // set against the current total. Returning false
                                              // asks the import to stop.
                                              progress.SetMaximum(Clamped(total));
                                              progress.SetPosition(Clamped(done));
                                              return !progress.Cancelled();
                                            });
  });
  return report;
}

}  // namespace
bool OfferAccessImport(const std::filesystem::path& file, QWidget* parent) {
  if (!access::IsAccessFile(file)) return false;
  ui::Prompts& prompts = ui::CurrentPrompts();
  const QString name = Native(file.filename());
  // One arg call puts in the three values in a single pass, so a file name that itself contains %2
  // is shown as it is.
  const QString question =
      QCoreApplication::translate(
          "AccessOffer",
          "Файл %1 в папке\n%2\n— каталог прежней версии Velmora для Windows (база Microsoft "
          "Access).\n\nПеренести его статьи в новый каталог %1? Файл Access останется без "
          "изменений под именем %3.")
          .arg(name, Native(std::filesystem::absolute(file).parent_path()),
               Native(access::KeptAccessFile(file).filename()));
  if (!prompts.Confirm(question)) {
    prompts.Message(
        QCoreApplication::translate("AccessOffer",
                                    "Статьи не перенесены, файл %1 не изменён.\n\nПеренести их "
                                    "можно позже: снова запустите Velmora в этой папке, или "
                                    "выполните\nvelmora-catalogue import-access %1 НОВЫЙ_КАТАЛОГ")
            .arg(name));
    return false;
  }
  try {
    const access::ImportReport report = ImportShowingProgress(file, parent);
    // The heading ends in a line break and join adds another, which leaves a blank line before the
    // report.
    QStringList lines = {
        QCoreApplication::translate("AccessOffer",
                                    "Статьи перенесены в новый каталог %1; файл Access "
                                    "сохранён как %2.\n")
            .arg(name, Native(access::KeptAccessFile(file).filename()))};
    for (const std::string& line : access::ReportLines(report)) {
      lines << QString::fromStdString(line);
    }
    prompts.Message(lines.join(u'\n'));
    return true;
  } catch (const access::ImportCancelled& stopped) {
    // Caught ahead of std::exception, so that stopping by choice is told as a message and not as
    // an error.
    prompts.Message(QString::fromStdString(stopped.what()));
  } catch (const std::exception& error) {
    prompts.Error(QCoreApplication::translate("AccessOffer", "Статьи не перенесены: %1")
                      .arg(QString::fromStdString(error.what())));
  }
  return false;
}

}  // namespace velmora::catalogue
