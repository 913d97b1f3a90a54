#pragma once

namespace velmora::db {
class Connection;
}

namespace velmora::testing {

// Lowers the longest text or blob value that a catalogue file's connection accepts (opening it),
// so that a test reaches that bound with values of a few KiB instead of a GiB. SQLite has no
// statement for it.
void LimitValueLength(db::Connection& connection, int bytes);

}  // namespace velmora::testing
