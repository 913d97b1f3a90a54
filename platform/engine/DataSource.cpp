/*
 * Repeats a query's signals as its own, so that controls can listen here; the query is held by
 * reference and must outlive the use of DataSet.
 */
#include "platform/engine/DataSource.h"

namespace velmora::db {

DataSource::DataSource(Query& query, QObject* parent) : QObject(parent), query_(query) {
  connect(&query, &Query::DataChanged, this, &DataSource::DataChanged);
  connect(&query, &Query::StateChanged, this, &DataSource::StateChanged);
  connect(&query, &Query::UpdateRecord, this, &DataSource::UpdateRecord);
  connect(&query, &Query::RowsLoaded, this, &DataSource::RowsLoaded);
  connect(&query, &Query::ReadFailed, this, &DataSource::ReadFailed);
}

}  // namespace velmora::db
