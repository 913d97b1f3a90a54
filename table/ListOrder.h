#pragma once

#include <QString>

#include "platform/engine/Connection.h"

namespace velmora::table {

// What a list is sorted by: the statement's own order, the id or the title (by its sort key,
// db::SortKey), either way round.
enum class SortField { None, Id, Title };
struct ListOrder {
  SortField field = SortField::None;
  bool descending = false;
  bool operator==(const ListOrder&) const = default;
};

// The order a click on the heading of `field` gives: that field ascending, or the other way
// round when the list is sorted by it already.
ListOrder Clicked(const ListOrder& order, SortField field);

// What a list's query gives: the whole list, or the articles a search found in it. Those are
// sorted as they are read: walking the index of every title to pick them out would cost a search
// of a million articles ten times as much.
enum class Rows { List, Found };

// The terms for a list's query (Query::SetSort): empty for the statement's own order. Titles with
// one key go by id, the same way round, so that every order is total and a descending one the
// ascending one reversed.
QString SortTerms(db::Connection& connection, const ListOrder& order, Rows rows = Rows::List);

// Whether the catalogue has the index that orders titles at once at any size; the window's care
// adds it, in one transaction, to a catalogue made before it, and says whether it did: not when
// it is there already or the connection may not (a server's table someone else owns). Both
// throw EngineError.
bool HasTitleOrder(db::Connection& connection);
bool AddTitleOrder(db::Connection& connection);

}  // namespace velmora::table
