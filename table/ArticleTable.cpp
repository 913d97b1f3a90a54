/*
 * Builds the SQL for listing, adding, deleting, restoring and searching articles, and creates or
 * completes the catalogue that holds them. Deleting flips the dele flag and keeps the row, so the
 * live list and the recycle bin are two views of one table. PlanSearch builds on SearchStatement
 * and, if a search index is ready, adds a condition that narrows the candidates. Work that differs
 * between databases goes through DialectOf(connection). Creating a catalogue in a connection first
 * checks that there is none and that the rights suffice.
 */
#include "table/ArticleTable.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <algorithm>

#include "platform/engine/Connection.h"
#include "platform/engine/Cursor.h"
#include "platform/engine/EngineError.h"
#include "platform/engine/JetLike.h"
#include "platform/engine/Transaction.h"
#include "platform/text/Message.h"
#include "table/CatalogueDialect.h"
#include "table/SearchIndex.h"

namespace velmora::table {
namespace {

// dele=true marks a live article and dele=false a deleted one, the reverse of what the name
// suggests. The statement ends in its where clause because SearchStatement appends " and (...)" to
// it.
const QString kLiveList = QStringLiteral(
    "select id as [id],nameitem as [Название статьи], item,file,spisfiles,dele from [table] "
    "where (dele=true)");
const QString kRecycleBin = QStringLiteral(
    "select id as [id],nameitem as [Название статьи], item,file,spisfiles,dele from [table] "
    "where (dele=false)");
const QString kAdd = QStringLiteral("INSERT INTO [table]([nameitem]) VALUES('Новая статья')");
// Ends at the equals sign so that a checked id can be appended: "12" gives "... where [id]=12".
const QString kDelete = QStringLiteral("update [table] set [table].dele=false where [id]=");
const QString kRestore = QStringLiteral("update [table] set [table].dele=true where [id]=");

}  // namespace

QString LiveListStatement() {
  return kLiveList;
}
QString RecycleBinStatement() {
  return kRecycleBin;
}
QString AddStatement() {
  return kAdd;
}
namespace {

// The id is appended as statement text, so it must be a number and nothing else.
const QString& CheckedId(const QString& id) {
  // An empty id is refused, while a leading minus is accepted, so "-5" passes and "5 or 1=1" does
  // not.
  static const QRegularExpression number(QStringLiteral("^-?[0-9]+$"));
  if (!number.match(id).hasMatch()) {
    throw db::EngineError(text::Message(
        QCoreApplication::translate("ArticleTable", "Не номер статьи: «%1»"), {id.toStdString()}));
  }
  return id;
}

}  // namespace

QString DeleteStatement(const QString& id) {
  return kDelete + CheckedId(id);
}
QString RestoreStatement(const QString& id) {
  return kRestore + CheckedId(id);
}

// The search text stays out of the statement, which only names a parameter for it. The brackets
// around the conditions matter: "and" binds tighter than "or", so without them a match in item
// would also bring back deleted articles. With neither place chosen the result is the whole live
// list.
QString SearchStatement(bool inTitles, bool inBodies) {
  const QString title = QStringLiteral("nameitem like ") + kSearchParameter;
  const QString body = QStringLiteral("item like ") + kSearchParameter;
  if (inTitles && inBodies) return kLiveList + " and (" + title + " or " + body + ")";
  if (inTitles) return kLiveList + " and (" + title + ")";
  if (inBodies) return kLiveList + " and (" + body + ")";
  return kLiveList;
}

// Wraps without escaping, so pattern characters typed by the user keep their meaning: "[абв]"
// becomes "%[абв]%" and still works as a set. SearchTextFault finds the sets that are malformed.
QString SearchPattern(const QString& text) {
  return u'%' + text + u'%';
}

namespace {

// A text as a message quotes it: a long one by its start.
QString Quoted(const QString& text) {
  constexpr qsizetype kShown = 80;
  // A text of 81 units or more becomes its first 79 and an ellipsis, so the result does not exceed
  // 80.
  return text.size() <= kShown ? text : text.left(kShown - 1) + u'…';
}

}  // namespace

// Returns an empty string for a usable text, otherwise a message for the user. Check works on
// UTF-8, so the positions in its fault count bytes and must be applied to bytes, not to text.
QString SearchTextFault(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  const auto fault = db::JetPattern::Check(std::string_view(bytes.constData(), bytes.size()));
  if (!fault) return {};
  if (fault->kind == db::JetPattern::Fault::Kind::UnclosedSet) {
    return QCoreApplication::translate(
               "ArticleTable",
               "В тексте поиска «%1» скобка «[» не закрыта.\n\nКвадратные скобки задают набор "
               "букв: [абв] находит а, б или в. Чтобы найти саму скобку, напишите [[].")
        .arg(Quoted(text));
  }
  // The range is its two ends with a '-' between them.
  const QList<uint> range =
      QString::fromUtf8(bytes.mid(qsizetype(fault->begin), qsizetype(fault->end - fault->begin)))
          .toUcs4();
  const auto character = [](char32_t code) { return QString::fromUcs4(&code, 1); };
  // The names follow the order typed, not the value: for "[я-а]" low is я and high is а, and the
  // advice then reads [а-я].
  const QString low = character(range.front());
  const QString high = character(range.back());
  // One arg call with three values replaces them in a single pass, so a "%2" inside the user's
  // text is not taken for a placeholder.
  return QCoreApplication::translate("ArticleTable",
                                     "В тексте поиска «%1» диапазон «%2-%3» идёт от большей "
                                     "буквы к меньшей.\n\nНапишите его по порядку: [%3-%2].")
      .arg(Quoted(text), low, high);
}

Search PlanSearch(db::Connection& connection, const QString& text, bool inTitles, bool inBodies) {
  Search search{SearchStatement(inTitles, inBodies), {}};
  // Without a chosen place the statement names no parameter, so none may be added.
  if (!inTitles && !inBodies) return search;
  const QString pattern = SearchPattern(text);
  search.parameters.emplace_back(QString::fromLatin1(kSearchParameter), pattern);
  // From here on each early return leaves a complete search that is merely not narrowed: the like
  // conditions decide the result alone.
  if (!SearchIndex::Ready(connection)) return search;
  const QString narrowing = SearchIndex::Narrowing(connection, pattern, inTitles, inBodies);
  if (narrowing.isEmpty()) return search;
  // The articles FTS5 cannot read whole are candidates for every search; a pair of characters
  // narrows by the texts that end with it too.
  const QString narrowed = QString::fromLatin1(kNarrowingParameter);
  // This is joined with "and" to the like conditions, which still make the final choice. It may
  // therefore let through too many articles but must not miss one. A single JSON parameter serves
  // all three uses, holding the match expression and the two lists of endings.
  search.statement +=
      " and (id in (select rowid from table_search where table_search match json_extract(" +
      narrowed +
      ", '$.match') union all select id from table_search_nul"
      " union all select id from table_search_ends where title in "
      "(select value from json_each(" +
      narrowed +
      ", '$.titleEnds'))"
      " union all select id from table_search_ends where body in "
      "(select value from json_each(" +
      narrowed + ", '$.bodyEnds'))))";
  search.parameters.emplace_back(QString::fromLatin1(kNarrowingParameter), narrowing);
  return search;
}

void CreateEmptyCatalogue(const std::filesystem::path& file) {
  // The page size holds only if set before the first table is made.
  db::CreateDatabase(file, ("PRAGMA page_size=" + std::to_string(kFilePageSize) + ";BEGIN;" +
                            FileCatalogueSchema() + "COMMIT;")
                               .c_str());
}

bool HoldsCatalogue(db::Connection& connection) {
  return DialectOf(connection).HoldsCatalogue(connection);
}

bool IndexesEveryAlphabet(db::Connection& connection) {
  return DialectOf(connection).IndexesEveryAlphabet(connection);
}

// An empty result means that the catalogue can be created, otherwise the text is the reason that
// RequireRightToCreate puts into its error.
std::string WhyCannotCreate(db::Connection& connection) {
  return DialectOf(connection).WhyCannotCreate(connection);
}

// A read-only connection is left as it is. If the dialect reports something lacking, the
// connection stays open and only its writes are refused, with that text as the reason.
void CompleteCatalogue(db::Connection& connection) {
  if (connection.ReadOnly()) return;
  if (std::string lacking = DialectOf(connection).CompleteCatalogue(connection); !lacking.empty()) {
    connection.RefuseWrites(std::move(lacking));
  }
}

namespace {

void RequireRightToCreate(db::Connection& connection) {
  if (const std::string why = WhyCannotCreate(connection); !why.empty()) {
    throw db::EngineError(text::Message(
        QCoreApplication::translate("ArticleTable", "Не удалось создать каталог %1: %2"),
        {connection.File().string(), why}));
  }
}

// Only strings and byte arrays are looked into. Any other value, an unset one included, counts as
// holding no zero.
bool HoldsZero(const QVariant& value) {
  if (value.typeId() == QMetaType::QString) return value.toString().contains(QChar(u'\0'));
  return value.typeId() == QMetaType::QByteArray && value.toByteArray().contains('\0');
}

}  // namespace

std::int64_t LargestIdEverGiven(db::Connection& connection) {
  const db::CursorPtr largest = connection.Prepare("SELECT coalesce(max(id), 0) FROM [table]");
  // Rows alone are not enough, since the highest ones may have been removed: with a largest id of
  // 7 and a sequence mark of 9 the answer is 9. An empty table counts as 0.
  const std::int64_t held = largest->Step() ? largest->Int(0) : 0;
  return std::max(held, DialectOf(connection).SequenceMark(connection));
}

// Moves the sequence forward only: a mark of 9 against a sequence at 12 changes nothing, so ids
// already given are not handed out again.
void KeepIdsAbove(db::Connection& connection, std::int64_t mark) {
  if (mark > DialectOf(connection).SequenceMark(connection)) {
    DialectOf(connection).MoveSequence(connection, mark);
  }
}

void RequireWholeTexts(const db::Connection& connection, std::int64_t id, const QVariant& title,
                       const QVariant& body, const QVariant& names) {
  // A connection that can store a zero in text needs no check. Otherwise title, body and file list
  // are tried in that order and the first one at fault is named.
  if (connection.Can().zeroInText) return;
  const char* where = nullptr;
  if (HoldsZero(title)) {
    where = QT_TRANSLATE_NOOP("ArticleTable", "В названии статьи %1");
  } else if (HoldsZero(body)) {
    where = QT_TRANSLATE_NOOP("ArticleTable", "В тексте статьи %1");
  } else if (HoldsZero(names)) {
    where = QT_TRANSLATE_NOOP("ArticleTable", "В списке файлов статьи %1");
  } else {
    return;
  }
  // The marked phrase is translated only here, with the id filled in, and the result becomes %1 of
  // the longer message.
  const std::string article =
      text::Message(QCoreApplication::translate("ArticleTable", where), {std::to_string(id)});
  throw db::EngineError(text::Message(
      QCoreApplication::translate(
          "ArticleTable",
          "%1 есть символ с кодом 0 (нулевой байт), а сервер каталога %2 не хранит его в тексте: "
          "чтобы ничего не обрезать, статья не записана. Уберите этот символ и повторите."),
      {article, connection.File().string()}));
}

void CreateEmptyCatalogue(db::Connection& connection) {
  if (HoldsCatalogue(connection)) {
    throw db::EngineError(text::Message(
        QCoreApplication::translate("ArticleTable",
                                    "Не удалось создать каталог %1: в базе данных он уже есть"),
        {connection.File().string()}));
  }
  RequireRightToCreate(connection);
  // Both checks come before the transaction starts, so a refusal leaves nothing to undo. Commit is
  // the last step, after the dialect has made everything.
  db::Transaction transaction(connection);
  DialectOf(connection).CreateCatalogue(connection);
  transaction.Commit();
}

// Makes the same checks as CreateEmptyCatalogue but neither opens nor commits a transaction: the
// caller must already be in one and commit it.
void CreateCatalogueInTransaction(db::Connection& connection) {
  if (HoldsCatalogue(connection)) {
    throw db::EngineError(text::Message(
        QCoreApplication::translate("ArticleTable",
                                    "Не удалось создать каталог %1: в базе данных он уже есть"),
        {connection.File().string()}));
  }
  RequireRightToCreate(connection);
  DialectOf(connection).CreateCatalogue(connection);
}

}  // namespace velmora::table
