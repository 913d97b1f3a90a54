/*
 * Parses a package front to back into report lines and one callback per entry. The templates are
 * written once for two cursors: PackageCursor hands out views of memory, PackageFileCursor reads
 * fields through a window and gives data as a FileSpan without reading it. Walk takes the header,
 * then a name and contents per entry, and turns the first field that is cut off into a damage
 * line. Both cursors only move forward, so fields must be taken in stored order.
 */
#include "package/PackageReader.h"

#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/text/Message.h"

namespace velmora::package {

std::optional<std::string_view> PackageCursor::Take(std::size_t n) {
  if (n > Remaining()) {
    // Comparing n with what is left, instead of adding it to position_, cannot overflow for a huge
    // n.
    return std::nullopt;
  }
  const std::string_view bytes = package_.substr(position_, n);
  position_ += n;
  return bytes;
}

namespace {

// Integers are stored lowest byte first, so the loop starts at the last byte: 2C 01 00 00 gives
// 300, FF FF FF FF gives -1.
template <class Cursor>
std::optional<std::int32_t> TakeInt32(Cursor& cursor) {
  const auto bytes = cursor.Take(4);
  if (!bytes) {
    return std::nullopt;
  }
  std::uint32_t bits = 0;
  for (int i = 3; i >= 0; --i) {
    // Without the cast a byte of 0x80 or more could be sign-extended and overwrite the higher
    // bits.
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
  // A negative length must stop here: cast to size_t it would become an enormous request.
  if (*length <= 0) {
    return std::string();
  }
  const auto bytes = cursor.Take(static_cast<std::size_t>(*length));
  if (!bytes) {
    return std::nullopt;
  }
  // The text is copied because a view from PackageFileCursor points into its window, which a later
  // Take may refill.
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
  // The inner optional stays empty for an entry without data, which keeps it distinct from a
  // cut-off package, where the outer one is empty.
  if (*size <= 0) {
    return std::pair{*size, decltype(cursor.TakeData(0))()};
  }
  auto data = cursor.TakeData(static_cast<std::size_t>(*size));
  if (!data) {
    return std::nullopt;
  }
  return std::pair{*size, std::move(data)};
}

template <class Cursor, class Step>
void Walk(Cursor& cursor, std::vector<std::string>& report, const Step& entryStep) {
  const auto method = TakeCountedString(cursor);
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
    report.push_back(DamagedHeaderLine());
    return;
  }
  report.push_back(text::Message(
      QCoreApplication::translate("PackageReader", "Количество файлов в пакете: [%1]"),
      {std::to_string(*count)}));
  report.push_back(QCoreApplication::translate("PackageReader", "Файлы в пакете: ").toStdString());

  // Every entry consumes at least 8 bytes or stops the walk, so a huge count costs nothing.
  for (std::int64_t n = 1; n <= *count; ++n) {
    // n is 64-bit, so a count of 2147483647 ends the loop without overflow; a zero or negative
    // count never enters it.
    const auto storedName = TakeCountedString(cursor);
    if (!storedName) {
      report.push_back(DamagedAfterLine(n - 1));
      return;
    }
    report.push_back(std::to_string(n) + ": [" + *storedName + "]");
    const auto contents = TakeFileContents(cursor);
    if (!contents) {
      // The name line of entry n is already in the report, so n goes along as listed: a cut in the
      // data of entry 1 is worded as damage in the first file, not before it.
      report.push_back(DamagedAfterLine(n - 1, n));
      return;
    }
    // The pointer refers to the local contents, so it is valid only during the call; a step that
    // needs the view or span later must copy it.
    entryStep(*storedName, contents->second ? &*contents->second : nullptr);
  }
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

void ReadFilePackage(PackageCursor& cursor, std::vector<std::string>& report,
                     const EntryStepFunction& entryStep) {
  Walk(cursor, report, entryStep);
}

// Serves fields from window_ and refills it when the field is not wholly inside. The returned view
// is valid until the next refill.
std::optional<std::string_view> PackageFileCursor::Take(std::size_t n) {
  if (n > Remaining()) {
    return std::nullopt;
  }
  const std::uint64_t windowEnd = windowStart_ + window_.size();
  if (position_ < windowStart_ || position_ + n > windowEnd) {
    // Refill from the position: at least the field, and a read ahead for the fields after it.
    constexpr std::size_t kReadAhead = 64 * 1024;
    // The check above ensures n fits in Remaining(), so want is at least n: a 4-byte field with
    // 100 bytes left reads 100.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(std::max(n, kReadAhead), Remaining()));
    window_.resize(want);
    std::size_t done = 0;
    while (done < want) {
      const std::int64_t got = source_.ReadAt(position_ + done, window_.data() + done, want - done);
      if (got <= 0) {
        break;
      }
      done += static_cast<std::size_t>(got);
    }
    window_.resize(done);
    windowStart_ = position_;
    // A short read matters only if the field itself is incomplete; position_ has not moved then.
    if (done < n) {
      return std::nullopt;
    }
  }
  const std::string_view bytes =
      std::string_view(window_).substr(static_cast<std::size_t>(position_ - windowStart_), n);
  position_ += n;
  return bytes;
}

// Skips the data without reading it, so a read error inside it does not show here. The window is
// kept: if the new position still lies in it, the next field needs no read.
std::optional<FileSpan> PackageFileCursor::TakeData(std::size_t n) {
  if (n > Remaining()) {
    return std::nullopt;
  }
  const FileSpan span{&source_, position_, n};
  position_ += n;
  return span;
}

void ReadFilePackage(PackageFileCursor& cursor, std::vector<std::string>& report,
                     const FileEntryStepFunction& entryStep) {
  Walk(cursor, report, entryStep);
}

}  // namespace velmora::package
