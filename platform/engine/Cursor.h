#pragma once

#include <QString>
#include <QVariant>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/engine/Fields.h"

namespace velmora::db {

// One prepared statement of either backend, with its parameters and the row it is on. Values are
// as everywhere in the engine: NULL an invalid QVariant, integers (and Booleans) qint64, text
// QString, binary QByteArray.
class Cursor {
 public:
  virtual ~Cursor() = default;

  virtual int ParameterCount() const = 0;
  // 1-based; ":name" as written, empty for a "?".
  virtual QString ParameterName(int index) const = 0;
  virtual void Bind(int index, const QVariant& value) = 0;
  void BindInt(int index, std::int64_t value) { Bind(index, QVariant::fromValue<qint64>(value)); }
  // Binary bytes, not copied: they must stay until the statement is reset or destroyed.
  virtual void BindBytes(int index, std::string_view bytes) = 0;

  // Runs the statement at the first call; true while it is on a row. Throws EngineError.
  virtual bool Step() = 0;
  // Asks for the rows a block at a time rather than all at once, for a statement that may give
  // millions (a server then keeps them for it); SQLite always steps row by row.
  virtual void ReadInBlocks() {}
  // Back to before the first Step, keeping the bindings.
  virtual void Reset() = 0;
  // Steps to the end.
  void Run() {
    while (Step()) {
    }
  }

  virtual int ColumnCount() const = 0;
  virtual QString ColumnName(int column) const = 0;
  // The column traced to its table column where the backend can.
  virtual Field Describe(int column) = 0;
  virtual QVariant Value(int column) const = 0;
  virtual std::int64_t Int(int column) const = 0;
  // The statement as the backend runs it.
  virtual QString Sql() const = 0;
};

using CursorPtr = std::unique_ptr<Cursor>;

}  // namespace velmora::db
