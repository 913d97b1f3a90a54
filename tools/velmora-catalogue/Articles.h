#pragma once

#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "package/UniqueFd.h"
#include "platform/engine/Connection.h"

namespace velmora::tool {

// A failure the user is told about on standard error, in Russian.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A catalogue to read: a file that exists or a server's database, either holding the articles'
// table; throws ToolError otherwise, and EngineError for a catalogue newer than this Velmora.
std::unique_ptr<db::Connection> OpenSource(const std::string& name);

// Calls `each` with the id and title of every live article (or every one in the recycle bin),
// in id order.
void ForEachArticle(db::Connection& connection, bool live,
                    const std::function<void(std::int64_t id, std::string_view title)>& each);
std::vector<std::int64_t> LiveArticleIds(db::Connection& connection);

// Title and text as the article window holds them; throws ToolError when there is no such id.
struct ArticleText {
  QString title;
  QString text;
};
ArticleText ReadArticle(db::Connection& connection, std::int64_t id);

// The lines of the article's name list, as stored.
std::vector<std::string> ReadNameList(db::Connection& connection, std::int64_t id);

// Writes the article's text to fd as stored; from a file piece by piece.
void WriteText(db::Connection& connection, std::int64_t id, int fd);

// The article's package, copied piece by piece into a nameless file in folder (the folder the
// save writes into, so that its entries are copied within one file system).
struct PackageCopy {
  package::UniqueFd fd;
  std::uint64_t size = 0;
};
PackageCopy CopyPackage(db::Connection& connection, std::int64_t id,
                        const std::filesystem::path& folder);

}  // namespace velmora::tool
