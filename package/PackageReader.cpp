/*
 * Decodes a package from front to back: two counted strings, an entry count, then a name, a data
 * size and the data of one entry after another. The decoding is written once, as templates over a
 * cursor that offers Take, TakeData and ReadError. One cursor hands out views of a package in
 * memory; the other reads fields through a window on a ByteSource and only locates data. An empty
 * optional from a cursor passes up through the field readers, and the walks then consult ReadError
 * to tell a failed read from a package cut short.
 */
#include "package/PackageReader.h"

#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <utility>

#include "package/FileIo.h"
#include "platform/text/Message.h"

namespace velmora::package {

std::optional<std::string_view> PackageCursor::Take(std::size_t n) {
  // Comparing with what remains, instead of adding n to the position, cannot overflow however
  // large n is.
  if (n > Remaining()) {
    return std::nullopt;
  }
  const std::string_view bytes = package_.substr(position_, n);
  position_ += n;
  return bytes;
}

namespace {

template <class Cursor>
std::optional<std::int32_t> TakeInt32(Cursor& cursor) {
  const auto bytes = cursor.Take(4);
  if (!bytes) {
    return std::nullopt;
  }
  // The lowest byte is stored first, so the loop starts at the last one: 01 02 00 00 gives 2 * 256
  // + 1 = 513, and four FF bytes give -1. The unsigned cast stops a byte of 80 or more from being
  // sign-extended over the bits already gathered.
  std::uint32_t bits = 0;
  for (int i = 3; i >= 0; --i) {
    bits = (bits << 8) | static_cast<unsigned char>((*bytes)[i]);
  }
  return static_cast<std::int32_t>(bits);
}

template <class Cursor>
std::optional<std::string> TakeCountedString(Cursor& cursor) {
  const auto length = TakeInt32(cursor);
  if (!length) {
    return std::nullopt;
  }
  // A negative length must stop here: converted to std::size_t it would be huge, and the package
  // would look cut off.
  if (*length <= 0) {
    return std::string();
  }
  const auto bytes = cursor.Take(static_cast<std::size_t>(*length));
  if (!bytes) {
    return std::nullopt;
  }
  // Copied, because a view from the file cursor points into its window, which the next refill
  // overwrites.
  return std::string(*bytes);
}

// DataSize and, when it is 1 or more, where the data lies; nothing when cut off.
template <class Cursor>
auto TakeFileContents(Cursor& cursor)
    -> std::optional<std::pair<std::int32_t, decltype(cursor.TakeData(0))>> {
  const auto size = TakeInt32(cursor);
  if (!size) {
    return std::nullopt;
  }
  // The inner optional is empty for an entry without data, while an empty outer one means the
  // package was cut off. A stored -1 comes back as -1 with no data.
  if (*size <= 0) {
    return std::pair{*size, decltype(cursor.TakeData(0))()};
  }
  auto data = cursor.TakeData(static_cast<std::size_t>(*size));
  if (!data) {
    return std::nullopt;
  }
  return std::pair{*size, std::move(data)};
}

// Ends a walk that could not take its next field: a failed read is no damage of the package.
template <class Cursor>
PackageEnd Stopped(const Cursor& cursor, std::vector<std::string>& report,
                   std::string damagedLine) {
  if (const int error = cursor.ReadError(); error != 0) {
    report.push_back(ReadFailedLine(error));
    return PackageEnd::ReadFailed;
  }
  report.push_back(std::move(damagedLine));
  return PackageEnd::Damaged;
}

template <class Cursor, class Step>
PackageEnd Walk(Cursor& cursor, std::vector<std::string>& report, const Step& entryStep) {
  const auto method = TakeCountedString(cursor);
  // Nothing may be taken after a failed field. If a string announces 10 bytes and 6 remain, its
  // length is already consumed, and a further TakeInt32 would read 4 of those 6 as a count.
  const auto version = method ? TakeCountedString(cursor) : std::nullopt;
  if (method) {
    report.push_back(
        text::Message(QCoreApplication::translate("PackageReader", "Метод: [%1]"), {*method}));
  }
  if (version) {
    report.push_back(text::Message(
        QCoreApplication::translate("PackageReader", "Версия метода: [%1]"), {*version}));
  }
  const auto count = version ? TakeInt32(cursor) : std::nullopt;
  if (!count) {
    return Stopped(cursor, report, DamagedHeaderLine());
  }
  // A count of 0 or less is reported too; the loop then does not run and the walk ends Whole.
  report.push_back(text::Message(
      QCoreApplication::translate("PackageReader", "Количество файлов в пакете: [%1]"),
      {std::to_string(*count)}));
  report.push_back(QCoreApplication::translate("PackageReader", "Файлы в пакете: ").toStdString());

  // Every entry consumes at least 8 bytes or stops the walk, so a huge count costs nothing.
  for (std::int64_t n = 1; n <= *count; ++n) {
    const auto storedName = TakeCountedString(cursor);
    if (!storedName) {
      return Stopped(cursor, report, DamagedAfterLine(n - 1));
    }
    // Listed before the data is taken, so damage inside the data of entry 3 is reported as done 2,
    // listed 3.
    report.push_back(std::to_string(n) + ": [" + *storedName + "]");
    const auto contents = TakeFileContents(cursor);
    if (!contents) {
      return Stopped(cursor, report, DamagedAfterLine(n - 1, n));
    }
    // The pointer refers to this iteration's local, so a step that keeps the data must copy what
    // it points to.
    entryStep(*storedName, contents->second ? &*contents->second : nullptr);
  }
  return PackageEnd::Whole;
}

}  // namespace

std::optional<std::int32_t> ReadInt32(PackageCursor& cursor) {
  return TakeInt32(cursor);
}

std::optional<std::string> ReadCountedString(PackageCursor& cursor) {
  return TakeCountedString(cursor);
}

std::optional<FileContents> ReadFileContents(PackageCursor& cursor) {
  const auto contents = TakeFileContents(cursor);
  if (!contents) {
    return std::nullopt;
  }
  return FileContents{contents->first, contents->second.value_or(std::string_view())};
}

std::string DamagedHeaderLine() {
  return QCoreApplication::translate("PackageReader",
                                     "Пакет повреждён в заголовке: файлы не прочитаны")
      .toStdString();
}

// The second argument matters only while no entry is complete: 0 and 1 means the first entry's
// name was listed but its data was cut off, 0 and 0 that not even a name was read.
std::string DamagedAfterLine(std::int64_t done, std::int64_t listed) {
  if (done > 0) {
    return text::Message(
        QCoreApplication::translate("PackageReader",
                                    "Пакет повреждён после файла %1: остальные файлы не прочитаны"),
        {std::to_string(done)});
  }
  if (listed > 0) {
    return QCoreApplication::translate("PackageReader",
                                       "Пакет повреждён в первом файле: файлы не прочитаны")
        .toStdString();
  }
  return QCoreApplication::translate("PackageReader",
                                     "Пакет повреждён до первого файла: файлы не прочитаны")
      .toStdString();
}

std::string ReadFailedLine(int error) {
  return text::Message(
      QCoreApplication::translate(
          "PackageReader", "Пакет не прочитан до конца: %1; файлы после этого места не прочитаны"),
      {ErrorText(error)});
}

PackageEnd ReadFilePackage(PackageCursor& cursor, std::vector<std::string>& report,
                           const EntryStepFunction& entryStep) {
  return Walk(cursor, report, entryStep);
}

std::optional<std::string_view> PackageFileCursor::Take(std::size_t n) {
  if (readError_ != 0 || n > Remaining()) {
    return std::nullopt;
  }
  // A field must lie wholly inside the window. With a window over 0 to 2048, 4 bytes at 2046 end
  // at 2050, so the window is refilled from 2046.
  const std::uint64_t windowEnd = windowStart_ + window_.size();
  if ((position_ < windowStart_ || position_ + n > windowEnd) && !Refill(n)) {
    return std::nullopt;
  }
  const std::string_view bytes =
      std::string_view(window_).substr(static_cast<std::size_t>(position_ - windowStart_), n);
  position_ += n;
  return bytes;
}

bool PackageFileCursor::Refill(std::size_t n) {
  // Take has checked that n bytes remain, so this is never less than n. With a read ahead of 2048,
  // a 4-byte field asks for 2048 bytes, or for 100 when only 100 remain.
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(std::max(n, readAhead_), Remaining()));
  window_.resize(want);
  std::size_t done = 0;
  int error = 0;
  while (done < want) {
    const std::int64_t got = source_.ReadAt(position_ + done, window_.data() + done, want - done);
    if (got <= 0) {
      // A source that ends before its size has shrunk since it was measured: a failed read.
      error = got < 0 && errno != 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  // Cut to the bytes really read, since Take derives the window's end from its size.
  window_.resize(done);
  windowStart_ = position_;
  // A failure in the read ahead alone is met again by the field that needs those bytes.
  if (done < n) {
    readError_ = error;
    return false;
  }
  return true;
}

std::optional<FileSpan> PackageFileCursor::TakeData(std::size_t n) {
  if (readError_ != 0 || n > Remaining()) {
    return std::nullopt;
  }
  // No byte is read here and the window stays: after short data the next field may still lie in
  // it, otherwise Take refills at the new position. The span points to the source, which must
  // outlive it.
  const FileSpan span{&source_, position_, n};
  position_ += n;
  return span;
}

PackageEnd ReadFilePackage(PackageFileCursor& cursor, std::vector<std::string>& report,
                           const FileEntryStepFunction& entryStep) {
  return Walk(cursor, report, entryStep);
}

PackageEnd WalkEntryHeaders(PackageFileCursor& cursor, const HeaderStepFunction& step) {
  const auto count = TakeEntryCount(cursor);
  if (!count) return cursor.ReadError() != 0 ? PackageEnd::ReadFailed : PackageEnd::Damaged;
  return WalkEntryHeadersFrom(cursor, 0, *count, step);
}

std::optional<std::int32_t> TakeEntryCount(PackageFileCursor& cursor) {
  // Both strings are dropped, but their lengths decide where the count lies.
  const auto method = TakeCountedString(cursor);
  const auto version = method ? TakeCountedString(cursor) : std::nullopt;
  return version ? TakeInt32(cursor) : std::nullopt;
}

// The cursor must already stand at the header of entry first; nothing here moves it there. When
// first is not below count, nothing is read and the result is Whole.
PackageEnd WalkEntryHeadersFrom(PackageFileCursor& cursor, std::int64_t first, std::int64_t count,
                                const HeaderStepFunction& step) {
  for (std::int64_t n = first; n < count; ++n) {
    const auto storedName = TakeCountedString(cursor);
    const auto contents = storedName ? TakeFileContents(cursor) : std::nullopt;
    if (!contents) return cursor.ReadError() != 0 ? PackageEnd::ReadFailed : PackageEnd::Damaged;
    const FileSpan* data = contents->second ? &*contents->second : nullptr;
    // By now the cursor is past this entry's data, so a step that ends the walk leaves it at the
    // next entry's header.
    if (!step(static_cast<std::size_t>(n), *storedName, contents->first, data)) break;
  }
  return PackageEnd::Whole;
}

void PackageFileCursor::SkipTo(std::uint64_t position) {
  // A target behind the cursor leaves it in place, and one past the end stops at the size: from
  // 300 in a package of 400 bytes, 200 gives 300 and 500 gives 400.
  position_ = std::clamp(position, position_, size_);
}

}  // namespace velmora::package
