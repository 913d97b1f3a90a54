#pragma once

#include <libpq-fe.h>

#include <QCoreApplication>
#include <cctype>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/text/Message.h"

// What the server backend's own files share; never included outside platform/engine/server.

namespace velmora::db {

// A text of the "Server" context in the interface language, with its arguments.
inline std::string Translated(const char* text, std::initializer_list<std::string_view> arguments) {
  return text::Message(QCoreApplication::translate("Server", text), arguments);
}

// The statement's first word in capitals: SELECT, INSERT, BEGIN...
inline std::string FirstWord(const std::string& sql) {
  const auto first = sql.find_first_not_of(" \t\r\n(");
  if (first == std::string::npos) return {};
  const auto end = sql.find_first_of(" \t\r\n(;", first);
  std::string word = sql.substr(first, end == std::string::npos ? end : end - first);
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word;
}

inline bool Succeeded(const PGresult* result) {
  const ExecStatusType status = PQresultStatus(result);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

}  // namespace velmora::db
