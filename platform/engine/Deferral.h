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

// The rowid a statement that re-checks one row is given, and the second of OrderProbeStatement.
inline constexpr char kRowidParameter[] = ":velmora_rowid";
inline constexpr char kOtherParameter[] = ":velmora_other";
// The statement giving the rowids of the two rows bound as kRowidParameter and kOtherParameter,
// whatever its WHERE says of them, in the order its ORDER BY puts them: how a row finds its
// place among rows already held. Empty when the statement has no ORDER BY at its top level, goes
// on past it (LIMIT) or is not what KeyStatement takes.
QString OrderProbeStatement(const QString& statement, const std::vector<Field>& fields,
                            const QString& rowid);
// The statement with `terms` as its ORDER BY, after any semicolon and comment that end it.
QString WithOrder(const QString& statement, const QString& terms);

}  // namespace velmora::db
