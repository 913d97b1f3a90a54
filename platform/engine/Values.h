#pragma once

#include <QVariant>

namespace velmora::db {

// Equal as stored values: NULL only equals NULL, and a number never equals its text. Values are
// as everywhere in the engine: NULL an invalid QVariant, integers qint64, text QString, blobs
// QByteArray.
bool SameValue(const QVariant& a, const QVariant& b);

}  // namespace velmora::db
