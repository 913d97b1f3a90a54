/*
 * Creates a uniquely named PostgreSQL database for one object's lifetime and drops it in the
 * destructor. Statements go through Run, which reports errors as values, or MustRun, which throws
 * them. Creating and dropping happen over a connection to another database, because a session
 * cannot drop the one it is connected to. Whether a server exists is probed separately, and the
 * result is kept for the process.
 */
#include "platform/testing/ServerDatabase.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace velmora::testing {
namespace {

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

// An unset variable and an empty one look the same to callers, so both get the defaults.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// To `database`, or to the one the environment names (postgres by default) for creating and
// dropping; everything else comes from libpq's environment.
Connection Connect(const std::string& database = {}) {
  std::string dbname = database;
  if (dbname.empty()) dbname = Environment("PGDATABASE");
  if (dbname.empty()) dbname = "postgres";
  std::string timeout = Environment("PGCONNECT_TIMEOUT");
  if (timeout.empty()) timeout = "10";
  // The two arrays run in parallel and end at the null keyword. The final 0 in the call makes
  // libpq take dbname as a plain name, not as a connection string.
  const char* const keywords[] = {"dbname", "connect_timeout", nullptr};
  const char* const values[] = {dbname.c_str(), timeout.c_str(), nullptr};
  Connection connection(PQconnectdbParams(keywords, values, 0), &PQfinish);
  if (connection == nullptr) throw std::runtime_error("libpq is out of memory");
  // A failed attempt still yields an object, which holds the error text and has to be finished;
  // the unique_ptr does that when this throws.
  if (PQstatus(connection.get()) != CONNECTION_OK) {
    throw std::runtime_error("Cannot connect to database " + dbname + ": " +
                             PQerrorMessage(connection.get()));
  }
  // Drops notices, such as the one for DROP ... IF EXISTS on a missing database, which libpq would
  // print to stderr.
  PQsetNoticeProcessor(
      connection.get(), [](void*, const char*) {}, nullptr);
  return connection;
}

// Runs a statement; an error comes back as its SQLSTATE and message, success as empty.
std::pair<std::string, std::string> Run(PGconn* connection, const std::string& statement) {
  const Result result(PQexec(connection, statement.c_str()), &PQclear);
  const ExecStatusType status = PQresultStatus(result.get());
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return {};
  // There may be no SQLSTATE, for example when the connection is lost. The "?" keeps the first
  // value non-empty, which is how callers recognise an error.
  const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
  return {state == nullptr ? "?" : state, PQerrorMessage(connection)};
}

void MustRun(PGconn* connection, const std::string& statement) {
  const auto [state, message] = Run(connection, statement);
  if (!state.empty()) throw std::runtime_error(statement + ": " + message);
}

std::string PercentEncoded(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || std::strchr("-._~", c) != nullptr) {
      out += c;
    } else {
      out += '%';
      // High half first: '/' is 0x2F and becomes "%2F", so the socket directory "/tmp" is written
      // "%2Ftmp".
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

std::string UriOf(PGconn* connection, const std::string& database) {
  const std::string host = PQhost(connection);
  // A socket directory is percent-encoded; an IPv6 address goes in brackets.
  const std::string hostPart =
      host.find(':') != std::string::npos ? "[" + host + "]" : PercentEncoded(host);
  return "postgresql://" + PercentEncoded(PQuser(connection)) + "@" + hostPart + ":" +
         PQport(connection) + "/" + database;
}

// FORCE ends sessions still open on the database, which would otherwise make the drop fail. The
// name goes in unquoted, so it must stay a plain lower-case identifier.
void Drop(PGconn* connection, const std::string& name) {
  MustRun(connection, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
}

struct Probe {
  bool available = false;
  std::string problem;
};

const Probe& Probed() {
  // A static local is initialised once, so a server that starts after the first call is not
  // noticed.
  static const Probe probe = [] {
    Probe result;
    try {
      Connect();
      result.available = true;
    } catch (const std::runtime_error& error) {
      result.problem = error.what();
    }
    return result;
  }();
  return probe;
}

}  // namespace

ServerDatabase::ServerDatabase(const std::string& ctype) {
  // The name is pasted between quotes in the SQL below, so a quote, a space or a semicolon is
  // refused here.
  const bool plain = std::all_of(ctype.begin(), ctype.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("._-@", c) != nullptr;
  });
  if (ctype.empty() || !plain) throw std::runtime_error("Not a locale name: " + ctype);
  static std::atomic<unsigned> counter{0};
  // Process 4242 gets velmora_test_4242_1, then velmora_test_4242_2; the atomic counter keeps
  // names apart across threads too.
  name_ = "velmora_test_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
  const Connection server = Connect();
  // PostgreSQL accepts an encoding or locale that differs from the template's only with template0.
  const std::string create = "CREATE DATABASE " + name_ +
                             " ENCODING 'UTF8' TEMPLATE template0 LC_COLLATE 'C' LC_CTYPE '" +
                             ctype + "'";
  const auto [state, message] = Run(server.get(), create);
  if (state == "42P04") {
    // Left by a test process that died: no live process on this machine shares our pid.
    Drop(server.get(), name_);
    MustRun(server.get(), create);
  } else if (!state.empty()) {
    throw std::runtime_error(create + ": " + message);
  }
  try {
    // An extension belongs to a single database, so this needs a connection to the new one; it
    // closes at the end of the statement.
    MustRun(Connect(name_).get(), "CREATE EXTENSION IF NOT EXISTS pg_trgm");
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so the new database has
    // to be dropped here.
    Drop(server.get(), name_);
    throw;
  }
  uri_ = UriOf(server.get(), name_);
}

ServerDatabase::~ServerDatabase() {
  // An exception leaving a destructor would end the process, so a failed drop is only reported.
  try {
    Drop(Connect().get(), name_);
  } catch (const std::runtime_error& error) {
    std::cerr << "Test database " << name_ << " is left on the server: " << error.what() << '\n';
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
