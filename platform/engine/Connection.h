#pragma once

#include <filesystem>
#include <memory>

struct sqlite3;

namespace velmora::db {

// The catalogue connection. It is opened by the first query that is activated, read-write and
// never creating the file, with a busy timeout (a second process may share the file) and the WAL
// journal. Jet's LIKE is installed on it. It stays open until destroyed.
class Connection {
 public:
  // `file` is taken as given; a relative name is resolved against the working directory
  // at the moment of opening.
  explicit Connection(std::filesystem::path file);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::filesystem::path& File() const { return file_; }
  bool Connected() const;

  // Opens on first use; throws EngineError naming the file when it is missing or not a database.
  sqlite3* Handle();

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  std::filesystem::path file_;
  std::unique_ptr<sqlite3, Closer> db_;
};

}  // namespace velmora::db
