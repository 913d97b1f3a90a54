#pragma once

#include <QObject>

#include "platform/engine/Query.h"

namespace velmora::db {

// Links bound controls to a query (`TDataSource`): controls listen to it and read and write the
// query's current row through it.
class DataSource : public QObject {
  Q_OBJECT

 public:
  explicit DataSource(Query& query, QObject* parent = nullptr);
  Query& DataSet() const { return query_; }

 signals:
  void DataChanged();
  void StateChanged();
  void UpdateRecord();
  void RowsLoaded();
  void ReadFailed(const QString& message);

 private:
  Query& query_;
};

}  // namespace velmora::db
