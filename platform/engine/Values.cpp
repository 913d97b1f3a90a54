/*
 * Tests NULL first, then type before value, so qint64 1 differs from double 1.0 as well.
 */
#include "platform/engine/Values.h"

namespace velmora::db {

bool SameValue(const QVariant& a, const QVariant& b) {
  const bool aNull = !a.isValid() || a.isNull();
  const bool bNull = !b.isValid() || b.isNull();
  if (aNull || bNull) return aNull == bNull;
  return a.typeId() == b.typeId() && a == b;
}

}  // namespace velmora::db
