/*
 * Reads articles out of a catalogue for the command-line tool, whether it is a local file or a
 * server's database. OpenSource checks that a catalogue is there and hands over the connection;
 * the other functions query it by article id and throw ToolError when the id has no row. Titles,
 * texts and name lists come back as values, while a stored text or a package may be large and
 * moves in pieces of at most kPiece bytes. Nothing here opens a transaction, so a caller that
 * needs several reads to agree has to hold one around them.
 */
#include "tools/velmora-catalogue/Articles.h"

#include <stdlib.h>
#include <unistd.h>

#include <QByteArray>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

#include "package/FileIo.h"
#include "platform/engine/FileCare.h"
#include "table/ArticleTable.h"
#include "table/PackageStore.h"
#include "table/SchemaVersion.h"

namespace velmora::tool {
namespace fs = std::filesystem;

namespace {

// A server's package part, read in one step.
constexpr std::size_t kPiece = std::size_t{4} << 20;

[[noreturn]] void NoSuchArticle(std::int64_t id) {
  throw ToolError("статьи с номером " + std::to_string(id) + " в каталоге нет");
}

void Write(int fd, std::string_view bytes) {
  if (!package::WriteAll(fd, bytes)) {
    throw ToolError("не удалось записать данные статьи: " + std::generic_category().message(errno));
  }
}

}  // namespace

std::unique_ptr<db::Connection> OpenSource(const std::string& name) {
  std::error_code error;
  // Existence is checked for local files alone, since a server's name is no path. A lookup error
  // counts as not found, because the error code overload does not throw.
  if (db::Connection::FeaturesOf(name).localFile && !fs::exists(name, error)) {
    throw ToolError("каталог " + db::Quoted(name) + " не найден");
  }
  auto connection = std::make_unique<db::Connection>(name);
  if (!table::HoldsCatalogue(*connection)) {
    throw ToolError("в " + db::Quoted(connection->File()) + " нет каталога статей");
  }
  // Read as it is: an older catalogue is upgraded only by what writes to it.
  table::CheckSchemaVersion(*connection);
  return connection;
}

void ForEachArticle(db::Connection& connection, bool live,
                    const std::function<void(std::int64_t, std::string_view)>& each) {
  const db::CursorPtr articles =
      connection.Prepare(live ? "SELECT id, nameitem FROM [table] WHERE dele=true ORDER BY id"
                              : "SELECT id, nameitem FROM [table] WHERE dele=false ORDER BY id");
  articles->ReadInBlocks();
  while (articles->Step()) {
    // The view passed to `each` points into this array, which is gone after the pass, so a
    // callback that keeps the title has to copy it.
    const QByteArray title = articles->Value(1).toString().toUtf8();
    each(articles->Int(0),
         std::string_view(title.constData(), static_cast<std::size_t>(title.size())));
  }
}

std::vector<std::int64_t> LiveArticleIds(db::Connection& connection) {
  std::vector<std::int64_t> ids;
  ForEachArticle(connection, true,
                 [&ids](std::int64_t id, std::string_view) { ids.push_back(id); });
  return ids;
}

ArticleText ReadArticle(db::Connection& connection, std::int64_t id) {
  const db::CursorPtr article = connection.Prepare("SELECT nameitem, item FROM [table] WHERE id=?");
  article->BindInt(1, id);
  if (!article->Step()) NoSuchArticle(id);
  return {article->Value(0).toString(), article->Value(1).toString()};
}

std::vector<std::string> ReadNameList(db::Connection& connection, std::int64_t id) {
  const db::CursorPtr article = connection.Prepare("SELECT spisfiles FROM [table] WHERE id=?");
  article->BindInt(1, id);
  if (!article->Step()) NoSuchArticle(id);
  std::vector<std::string> lines;
  const QString names = article->Value(0).toString();
  // The pair \r\n is tried first, so it counts as one break: "a\r\nb\r\n" gives "a", "b" and an
  // empty piece that is dropped below. Blank lines in the middle stay, because a line's position
  // is its entry's index. An empty value gives an empty list.
  for (const QString& line : names.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")))) {
    lines.push_back(line.toStdString());
  }
  // A closing line break ends the last line; it starts none.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

void WriteText(db::Connection& connection, std::int64_t id, int fd) {
  // Where a value cannot be read in pieces apart from its row, the text comes whole.
  if (!connection.Can().incrementalBlobs) {
    Write(fd, ReadArticle(connection, id).text.toUtf8().toStdString());
    return;
  }
  // Tells a missing article from one whose text is NULL: the first is an error, the second writes
  // nothing, as there is no value to open as a blob.
  const db::CursorPtr stored =
      connection.Prepare("SELECT item IS NOT NULL FROM [table] WHERE id=?");
  stored->BindInt(1, id);
  if (!stored->Step()) NoSuchArticle(id);
  if (stored->Int(0) == 0) return;
  const db::Blob text = db::Blob::Open(connection, "table", "item", id, false);
  if (!text.Valid()) connection.Fail("reading the text of article " + std::to_string(id));
  std::string piece;
  // The step is the size of the piece just written, so a text of 10 MiB goes out as 4, 4 and 2
  // MiB. A cut inside a UTF-8 character does no harm, as the pieces reach fd in order.
  for (int offset = 0; offset < text.Size(); offset += static_cast<int>(piece.size())) {
    piece.resize(std::min<std::size_t>(kPiece, static_cast<std::size_t>(text.Size() - offset)));
    text.Read(piece.data(), static_cast<int>(piece.size()), offset);
    Write(fd, piece);
  }
}

PackageCopy CopyPackage(db::Connection& connection, std::int64_t id, const fs::path& folder) {
  // mkstemp replaces the X's in this very string, which is how unlink below gets the real name.
  std::string name = (folder / ".velmora-package-XXXXXX").string();
  PackageCopy copy{package::UniqueFd(::mkstemp(name.data())), 0};
  if (!copy.fd.Valid()) {
    throw ToolError("не удалось создать временный файл в папке «" + folder.string() +
                    "»: " + std::generic_category().message(errno));
  }
  // Nameless from the start, so that nothing is left behind whichever way the save ends.
  ::unlink(name.c_str());
  const std::unique_ptr<package::ByteSource> package = table::OpenStoredPackage(connection, id);
  std::string piece(kPiece, '\0');
  // copy.size is both the count so far and the next offset, so a short read just continues from
  // where it ended. An empty package skips the loop and returns size 0, which callers take to mean
  // no attached files.
  while (copy.size < package->Size()) {
    const std::int64_t got = package->ReadAt(copy.size, piece.data(), piece.size());
    // Zero bytes before the stated size is a failure too, but it sets no errno, so the system's
    // reason is added only for a negative result.
    if (got <= 0) {
      throw ToolError("не удалось прочитать пакет статьи " + std::to_string(id) + " из каталога " +
                      db::Quoted(connection.File()) +
                      (got < 0 ? ": " + std::generic_category().message(errno) : std::string()));
    }
    Write(copy.fd.Get(), std::string_view(piece.data(), static_cast<std::size_t>(got)));
    copy.size += static_cast<std::uint64_t>(got);
  }
  return copy;
}

}  // namespace velmora::tool
