#pragma once

#include <gtest/gtest.h>

#include <string>

namespace velmora::testing {

// A fresh database on the PostgreSQL server that libpq's environment names (PGHOST, PGPORT,
// PGUSER, PGPASSWORD, ... as pg_virtualenv sets them), dropped with everything in it at the end.
// It holds UTF-8 under the C locale, so that nothing passes by leaning on the server's language,
// and has pg_trgm. Each object gets its own name, also across test processes run side by side.
class ServerDatabase {
 public:
  // `ctype` is the database's LC_CTYPE: pg_trgm takes only the characters it calls letters or
  // digits into trigrams, which under C are ASCII alone. `icuCollation` (say "ru-RU"), when
  // given, is the database's own collation, of ICU (PostgreSQL 15 and later), instead of C's.
  // Throws std::runtime_error when the server refuses.
  explicit ServerDatabase(const std::string& ctype = "C", const std::string& icuCollation = {});
  ~ServerDatabase();
  ServerDatabase(const ServerDatabase&) = delete;
  ServerDatabase& operator=(const ServerDatabase&) = delete;

  const std::string& Name() const { return name_; }
  // A postgresql:// URI naming the database, without the password: libpq takes that from its
  // environment.
  const std::string& Uri() const { return uri_; }

  // Whether the server can be reached; asked once per process.
  static bool Available();
  // Why not, for the test's message.
  static std::string Unavailable();
  // VELMORA_REQUIRE_SERVER=1: a missing server fails the tests instead of skipping them.
  static bool Required();

 private:
  std::string name_;
  std::string uri_;
};

// What a role may do with the catalogue: the grants the README gives a person who edits it and one
// who only reads it, run in the database once the catalogue is there.
enum class Grants { None, Editor, Reader };

// A login role of the test server with a password, made for one test and dropped, with what it
// owns and was granted in the database, at the end. `database` is a test database's address (as
// its administrator); roles belong to the whole server, so the name holds the database's.
class ServerRole {
 public:
  ServerRole(std::string database, const std::string& suffix, Grants grants = Grants::None);
  ~ServerRole();
  ServerRole(const ServerRole&) = delete;
  ServerRole& operator=(const ServerRole&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& Password() const { return password_; }
  // The database's address as this role; with its password unless `withPassword` is false.
  std::string Address(bool withPassword = true) const;
  // Runs the README's grants for `grants` on what the database holds now.
  void Grant(Grants grants) const;

 private:
  std::string database_;
  std::string name_;
  std::string password_;
};

}  // namespace velmora::testing

// Skips the test when no server can be reached, or fails it when one is required, so that a
// run which needs the server never passes by skipping.
#define VELMORA_SKIP_WITHOUT_SERVER()                                      \
  do {                                                                     \
    if (!::velmora::testing::ServerDatabase::Available()) {                \
      if (::velmora::testing::ServerDatabase::Required()) {                \
        FAIL() << "No PostgreSQL server, and VELMORA_REQUIRE_SERVER=1: "   \
               << ::velmora::testing::ServerDatabase::Unavailable();       \
      } else {                                                             \
        GTEST_SKIP() << "No PostgreSQL server: "                           \
                     << ::velmora::testing::ServerDatabase::Unavailable(); \
      }                                                                    \
    }                                                                      \
  } while (false)
