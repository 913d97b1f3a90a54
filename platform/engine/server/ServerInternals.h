#pragma once

#include <libpq-fe.h>

#include <QCoreApplication>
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

inline bool Succeeded(const PGresult* result) {
  const ExecStatusType status = PQresultStatus(result);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

}  // namespace velmora::db
