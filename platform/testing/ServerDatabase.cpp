/*
 * Makes throwaway databases and login roles on a PostgreSQL server and drops them again. A
 * ServerDatabase is created and dropped over a connection to another, maintenance database, while
 * a second connection prepares the new one; the resulting URI is what a ServerRole takes to log
 * in, create its role and grant it rights. The role's destructor connects to that same database,
 * so a role has to be destroyed before its database. Whether a server answers is probed once and
 * shared by the static queries.
 */
#include "platform/testing/ServerDatabase.h"

#include <unistd.h>

#include <QString>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>

#include "platform/engine/Connection.h"
#include "platform/engine/EngineError.h"

namespace velmora::testing {
namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Works on bytes, so each byte of a UTF-8 character is escaped by itself; "/tmp" becomes "%2Ftmp".
// The cast to unsigned keeps bytes above 127 valid for isalnum and as indexes into kHex.
std::string PercentEncoded(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || std::strchr("-._~", c) != nullptr) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

// To `database`, or to the one the environment names (postgres by default) for creating and
// dropping; everything else comes from libpq's environment.
std::string AddressOf(std::string database = {}) {
  if (database.empty()) database = Environment("PGDATABASE");
  if (database.empty()) database = "postgres";
  std::string timeout = Environment("PGCONNECT_TIMEOUT");
  if (timeout.empty()) timeout = "10";
  // The empty host part leaves host, port and user to libpq. A timeout is always written, so an
  // unreachable server cannot hold the tests up indefinitely.
  return "postgresql:///" + PercentEncoded(database) +
         "?connect_timeout=" + PercentEncoded(timeout);
}

void MustRun(db::Connection& connection, const std::string& statement) {
  try {
    connection.Prepare(statement)->Run();
  } catch (const db::EngineError& error) {
    throw std::runtime_error(statement + ": " + error.what());
  }
}

bool Exists(db::Connection& server, const std::string& database) {
  const db::CursorPtr found = server.Prepare("SELECT 1 FROM pg_database WHERE datname=?");
  found->Bind(1, QString::fromStdString(database));
  return found->Step();
}

// The user, host and port that `server` was reached with, naming `database` there.
std::string UriOf(db::Connection& server, const std::string& database) {
  // Over a Unix socket inet_server_addr() is NULL, so the first configured socket directory serves
  // as the host: "/run/pg, /tmp" gives "/run/pg", written as "%2Frun%2Fpg".
  const db::CursorPtr where = server.Prepare(
      "SELECT session_user, coalesce(host(inet_server_addr()), "
      "trim(split_part(current_setting('unix_socket_directories'), ',', 1))), "
      "current_setting('port')");
  if (!where->Step()) throw std::runtime_error("The server does not say where it is");
  const auto text = [&where](int column) { return where->Value(column).toString().toStdString(); };
  const std::string host = text(1);
  // A socket directory is percent-encoded; an IPv6 address goes in brackets.
  const std::string hostPart =
      host.find(':') != std::string::npos ? "[" + host + "]" : PercentEncoded(host);
  return "postgresql://" + PercentEncoded(text(0)) + "@" + hostPart + ":" + text(2) + "/" +
         database;
}

// FORCE ends sessions still open on the database, which would otherwise block the drop. `server`
// itself must be connected to a different database, as PostgreSQL refuses to drop the current one.
void Drop(db::Connection& server, const std::string& name) {
  MustRun(server, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
}

struct Probe {
  bool available = false;
  std::string problem;
};

const Probe& Probed() {
  // The static's initializer runs on the first call only, so a server that starts or stops later
  // does not change the answer in this process.
  static const Probe probe = [] {
    Probe result;
    try {
      db::Connection server(AddressOf());
      server.Prepare("SELECT 1")->Run();
      result.available = true;
    } catch (const db::EngineError& error) {
      result.problem = error.what();
    }
    return result;
  }();
  return probe;
}

}  // namespace

ServerDatabase::ServerDatabase(const std::string& ctype, const std::string& icuCollation) {
  const auto plain = [](const std::string& name) {
    return std::all_of(name.begin(), name.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("._-@", c) != nullptr;
    });
  };
  // Both names are pasted into quoted SQL literals, so quotes and spaces are refused;
  // "en_US.UTF-8" passes. An empty name counts as plain, which is right for the optional ICU
  // collation but needs its own check for ctype.
  if (ctype.empty() || !plain(ctype)) throw std::runtime_error("Not a locale name: " + ctype);
  if (!plain(icuCollation)) throw std::runtime_error("Not a locale name: " + icuCollation);
  static std::atomic<unsigned> counter{0};
  // The pid separates processes and the counter separates objects within one: the first in process
  // 4321 is velmora_test_4321_1. Lower case and underscores let the name stand unquoted in SQL.
  name_ = "velmora_test_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
  db::Connection server(AddressOf());
  const std::string collation = icuCollation.empty()
                                    ? std::string()
                                    : " LOCALE_PROVIDER icu ICU_LOCALE '" + icuCollation + "'";
  // PostgreSQL accepts an encoding and locale that differ from the template's only when copying
  // template0.
  const std::string create = "CREATE DATABASE " + name_ +
                             " ENCODING 'UTF8' TEMPLATE template0 LC_COLLATE 'C' LC_CTYPE '" +
                             ctype + "'" + collation;
  try {
    server.Prepare(create)->Run();
  } catch (const db::EngineError& error) {
    // Left by a test process that died: no live process on this machine shares our pid.
    if (!Exists(server, name_)) throw std::runtime_error(create + ": " + error.what());
    Drop(server, name_);
    MustRun(server, create);
  }
  try {
    db::Connection database(AddressOf(name_));
    // Not counted among Velmora's sessions on the database while it closes.
    MustRun(database, "SET application_name TO 'velmora_testing'");
    MustRun(database, "CREATE EXTENSION IF NOT EXISTS pg_trgm");
    uri_ = UriOf(server, name_);
  } catch (...) {
    // A constructor that throws gets no destructor call, so the half-prepared database is dropped
    // here. The connection to it was already closed as the try block unwound.
    Drop(server, name_);
    throw;
  }
}

ServerDatabase::~ServerDatabase() {
  try {
    db::Connection server(AddressOf());
    Drop(server, name_);
  } catch (const std::runtime_error& error) {
    std::cerr << "Test database " << name_ << " is left on the server: " << error.what() << '\n';
  }
}

// name_ is cut from database_, so database_ must stay declared before it. An address ending in
// "/velmora_test_4321_1" with suffix "reader" gives the role velmora_test_4321_1_reader and the
// password "pw-reader".
ServerRole::ServerRole(std::string database, const std::string& suffix, Grants grants)
    : database_(std::move(database)),
      name_(database_.substr(database_.rfind('/') + 1) + "_" + suffix),
      password_("pw-" + suffix) {
  db::Connection administrator(database_);
  MustRun(administrator, "DROP ROLE IF EXISTS " + name_);
  MustRun(administrator, "CREATE ROLE " + name_ + " LOGIN PASSWORD '" + password_ + "'");
  Grant(grants);
}

ServerRole::~ServerRole() {
  try {
    db::Connection administrator(database_);
    // PostgreSQL will not drop a role that still owns objects or holds grants. DROP OWNED clears
    // those of the connected database, hence the connection to database_ and this order.
    MustRun(administrator, "DROP OWNED BY " + name_);
    MustRun(administrator, "DROP ROLE " + name_);
  } catch (const std::runtime_error& error) {
    std::cerr << "Test role " << name_ << " is left on the server: " << error.what() << '\n';
  }
}

std::string ServerRole::Address(bool withPassword) const {
  const std::string& uri = database_;
  const std::size_t user = uri.find("://") + 3;
  return uri.substr(0, user) + name_ + (withPassword ? ":" + password_ : std::string()) +
         uri.substr(uri.find('@'));
}

// As the README gives them.
void ServerRole::Grant(Grants grants) const {
  db::Connection administrator(database_);
  // Grants only add up: Reader after Editor takes nothing away. Tables created later are not
  // covered until this runs again.
  if (grants == Grants::Editor) {
    MustRun(administrator,
            "GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO " + name_);
    // Without USAGE an editor could not draw new ids from a sequence when inserting.
    MustRun(administrator, "GRANT SELECT, USAGE ON ALL SEQUENCES IN SCHEMA public TO " + name_);
  } else if (grants == Grants::Reader) {
    MustRun(administrator, "GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + name_);
    MustRun(administrator, "GRANT SELECT ON ALL SEQUENCES IN SCHEMA public TO " + name_);
  }
}

bool ServerDatabase::Available() {
  return Probed().available;
}

std::string ServerDatabase::Unavailable() {
  return Probed().problem;
}

bool ServerDatabase::Required() {
  return Environment("VELMORA_REQUIRE_SERVER") == "1";
}

}  // namespace velmora::testing
