#include "table/CatalogueOpening.h"

#include <QCoreApplication>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "platform/engine/Connection.h"
#include "platform/engine/EngineError.h"
#include "platform/engine/FileCare.h"
#include "table/ArticleTable.h"
#include "table/SchemaVersion.h"

// The texts are translated in the context of the catalogue window, which asked them first.

namespace velmora::table {
namespace {

QString Native(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

}  // namespace

CatalogueOpening::CatalogueOpening(db::Connection& connection, OpeningQuestions& questions,
                                   MissingFile missingFile)
    : connection_(connection), questions_(questions), missingFile_(missingFile) {}

bool CatalogueOpening::Open() {
  // A file is made by its path before it can be connected to; a server's database is reached
  // first and the catalogue made inside it. An existing file is taken as a catalogue: its lists
  // refuse a database of another program, which is never changed.
  const bool file = connection_.Can().localFile;
  if (file) OfferFile();
  Connect();
  if (HoldsCatalogue(connection_)) {
    UpgradeWhenOlder();
  } else if (!file && !OfferInDatabase()) {
    return false;
  }
  // What an older catalogue still lacks is made by the first who may, before anybody writes; a
  // role that may not make it may not write either.
  CompleteCatalogue(connection_);
  if (const std::string why = connection_.ReadOnlyReason(); !why.empty()) {
    questions_.Tell(QCoreApplication::translate(
                        "TForm1",
                        "Каталог %1 открыт только для чтения: %2.\n\nСтатьи можно смотреть, "
                        "искать и сохранять на диск, но изменить их здесь нельзя.")
                        .arg(Native(connection_.File()), QString::fromStdString(why)));
  }
  return true;
}

void CatalogueOpening::OfferFile() {
  const std::filesystem::path& file = connection_.File();
  std::error_code error;
  // A dangling link is not missing: making the file would write where it points.
  if (std::filesystem::symlink_status(file, error).type() !=
      std::filesystem::file_type::not_found) {
    return;
  }
  if (missingFile_ == MissingFile::Create) {
    CreateEmptyCatalogue(file);
    questions_.Note(QCoreApplication::translate("TForm1", "Ваш каталог статей создан в файле %1")
                        .arg(Native(std::filesystem::absolute(file))));
    return;
  }
  const QString question =
      QCoreApplication::translate("TForm1",
                                  "Каталог статей %1 не найден в папке\n%2\n\n"
                                  "Создать пустой каталог?")
          .arg(Native(file.filename()), Native(std::filesystem::absolute(file).parent_path()));
  if (questions_.Confirm(question)) CreateEmptyCatalogue(file);
}

void CatalogueOpening::Connect() {
  while (true) {
    try {
      connection_.Open();
      return;
    } catch (const db::PasswordNeeded&) {
      const auto password = questions_.AskPassword(
          QCoreApplication::translate("TForm1", "Пароль для сервера каталога %1:")
              .arg(Native(connection_.File())));
      if (!password) throw;
      connection_.SetPassword(*password);
    }
  }
}

bool CatalogueOpening::OfferInDatabase() {
  // Offered only to a role that may make it.
  if (const std::string why = WhyCannotCreate(connection_); !why.empty()) {
    questions_.Tell(QCoreApplication::translate(
                        "TForm1",
                        "В базе данных %1 нет каталога статей, а создать его нельзя: %2.\n\n"
                        "Попросите администратора сервера исправить это или создать каталог.")
                        .arg(Native(connection_.File()), QString::fromStdString(why)));
    return false;
  }
  QString question = QCoreApplication::translate("TForm1",
                                                 "В базе данных %1 нет каталога статей.\n\n"
                                                 "Создать в ней пустой каталог?")
                         .arg(Native(connection_.File()));
  if (!IndexesEveryAlphabet(connection_)) {
    question += QCoreApplication::translate(
        "TForm1",
        "\n\nБаза данных создана с LC_CTYPE=C: индекс поиска знает в ней только "
        "латинские буквы, и поиск слов других алфавитов будет читать каждую статью. "
        "Быстрым такой поиск будет в базе, созданной с LC_CTYPE=C.UTF-8.");
  }
  if (!questions_.Confirm(question)) return false;
  CreateEmptyCatalogue(connection_);
  return true;
}

// Every older catalogue still opens as it is: what it lacks is made when first needed.
void CatalogueOpening::UpgradeWhenOlder() {
  const int found = CheckSchemaVersion(connection_);
  if (found == kSchemaVersion || !MayUpgradeSchema(connection_)) return;
  const QString name = Native(connection_.File());
  // A file is copied before it changes; a server's catalogue is shared and kept by its
  // administrator, who decides.
  if (!connection_.Can().fileCare &&
      !questions_.Confirm(
          QCoreApplication::translate(
              "TForm1",
              "Каталог %1 сделан прежней версией Velmora (схема версии %2). Эта Velmora может "
              "обновить его до версии %3: одной транзакцией добавить недостающие таблицы и дать на "
              "них ролям те же права, что на статьи. Прежние версии Velmora смогут работать с ним "
              "и после этого.\n\nОбновить каталог? Без обновления он откроется как есть.")
              .arg(name, QString::number(found), QString::number(kSchemaVersion)))) {
    return;
  }
  const std::unique_ptr<db::Connection> own = connection_.OpenAnother();
  QString reason;
  try {
    std::optional<std::filesystem::path> backup;
    questions_.RunLong(QCoreApplication::translate("TForm1", "Обновление каталога %1").arg(name),
                       [&](work::Progress& progress) { backup = UpgradeSchema(*own, &progress); });
    if (backup) {
      questions_.Tell(QCoreApplication::translate("TForm1",
                                                  "Каталог %1 обновлён до схемы версии %2. Копия "
                                                  "каталога, каким он был до обновления: %3.")
                          .arg(name, QString::number(kSchemaVersion), Native(*backup)));
    }
    return;
  } catch (const work::WorkCancelled&) {
    reason = QCoreApplication::translate("TForm1", "обновление отменено.");
  } catch (const db::EngineError& error) {
    reason = QString::fromStdString(error.Summary());
  } catch (const db::CatalogueError& error) {
    reason = QString::fromStdString(error.what());
  }
  questions_.Tell(QCoreApplication::translate(
                      "TForm1",
                      "Каталог %1 не обновлён до схемы версии %2: %3\n\nОн открыт как есть; "
                      "обновить его Velmora попробует снова при следующем открытии.")
                      .arg(name, QString::number(kSchemaVersion), reason));
}

}  // namespace velmora::table
