/*
 * Works out the next sort order after a heading click and turns an order into query terms, leaving
 * the title's term and index to the connection's dialect.
 */
#include "table/ListOrder.h"

#include "table/CatalogueDialect.h"

namespace velmora::table {

ListOrder Clicked(const ListOrder& order, SortField field) {
  // With Title ascending, a click on Title gives descending and the next one ascending again; from
  // Id descending, a click on Title starts ascending.
  return {field, order.field == field && !order.descending};
}

QString SortTerms(db::Connection& connection, const ListOrder& order, Rows rows) {
  const QString direction = order.descending ? QStringLiteral(" DESC") : QString();
  switch (order.field) {
    case SortField::None:
      return {};
    case SortField::Id:
      return QStringLiteral("id") + direction;
    case SortField::Title:
      return DialectOf(connection).TitleOrderTerm(connection, rows == Rows::List) + direction +
             QStringLiteral(", id") + direction;
  }
  return {};
}

bool HasTitleOrder(db::Connection& connection) {
  return DialectOf(connection).HasTitleOrder(connection);
}

bool AddTitleOrder(db::Connection& connection) {
  if (HasTitleOrder(connection)) return false;
  return DialectOf(connection).AddTitleOrder(connection);
}

}  // namespace velmora::table
