#pragma once

#include <QString>
#include <vector>

#include "platform/engine/Fields.h"

namespace velmora::db {

// The statement with its long columns replaced by NULL and the source table's rowid added as a
// last column, so that opening a list reads no long value. Empty when the statement is not a
// plain select of columns of one table.
// `rowid` names the rows of the source table (Connection::RowidColumn).
QString DeferringStatement(const QString& statement, const std::vector<Field>& fields,
                           const QString& rowid);

// The name of the one column of KeyStatement.
inline constexpr char kKeyColumn[] = "velmora_rowid";
// The statement selecting only the source table's rowid, as kKeyColumn, of each row it gives: what
// a snapshot keeps. Empty when DeferringStatement is.
QString KeyStatement(const QString& statement, const std::vector<Field>& fields,
                     const QString& rowid);

}  // namespace velmora::db
