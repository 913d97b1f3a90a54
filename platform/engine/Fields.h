#pragma once

#include <QString>

namespace velmora::db {

// One result column of a query, traced to its table column where the backend can.
struct Field {
  QString name;
  QString table;   // origin table; empty for an expression
  QString column;  // origin column
  int size = 0;    // declared width of a text column; 0 when unbounded
  bool isLong = false;
  bool isBlob = false;
  bool isKey = false;  // the table's primary key, given by the table itself
};

}  // namespace velmora::db
