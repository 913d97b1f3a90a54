/*
 * Decodes a package held in memory: method, version and entry count, then a name and contents for
 * each entry. All the readers advance one shared cursor, so the order of calls must match the
 * order of the stored fields. A field cut short comes back as nullopt, which ReadFilePackage turns
 * into a damage line before it stops.
 */
#include "save/reader/PackageReader.h"

namespace velmora::save {

std::optional<std::string_view> PackageCursor::Take(std::size_t n) {
  if (n > Remaining()) {
    return std::nullopt;
  }
  const std::string_view bytes = package_.substr(position_, n);
  position_ += n;
  return bytes;
}

std::optional<std::int32_t> ReadInt32(PackageCursor& cursor) {
  const auto bytes = cursor.Take(4);
  if (!bytes) {
    return std::nullopt;
  }
  std::uint32_t bits = 0;
  // The lowest byte is stored first, so the loop starts from the last one: 01 02 00 00 gives
  // 0x0201, or 513. Without the unsigned char cast, a byte such as ff could sign-extend and spoil
  // the higher bits.
  for (int i = 3; i >= 0; --i) {
    bits = (bits << 8) | static_cast<unsigned char>((*bytes)[i]);
  }
  return static_cast<std::int32_t>(bits);
}

std::optional<std::string> ReadCountedString(PackageCursor& cursor) {
  const auto length = ReadInt32(cursor);
  if (!length) {
    return std::nullopt;
  }
  // Must come before the cast to size_t below, where -1 would turn into a huge count.
  if (*length <= 0) {
    return std::string();
  }
  const auto bytes = cursor.Take(static_cast<std::size_t>(*length));
  if (!bytes) {
    return std::nullopt;
  }
  return std::string(*bytes);
}

std::optional<FileContents> ReadFileContents(PackageCursor& cursor) {
  const auto size = ReadInt32(cursor);
  if (!size) {
    return std::nullopt;
  }
  FileContents contents{*size, {}};
  if (contents.HasData()) {
    const auto bytes = cursor.Take(static_cast<std::size_t>(*size));
    if (!bytes) {
      return std::nullopt;
    }
    contents.FileData = *bytes;
  }
  return contents;
}

std::string DamagedHeaderLine() {
  return "Пакет повреждён в заголовке: файлы не прочитаны";
}

std::string DamagedAfterLine(std::int64_t done) {
  if (done == 0) {
    return "Пакет повреждён до первого файла: файлы не прочитаны";
  }
  return "Пакет повреждён после файла " + std::to_string(done) + ": остальные файлы не прочитаны";
}

void ReadFilePackage(PackageCursor& cursor, std::vector<std::string>& report,
                     const EntryStepFunction& entryStep) {
  const auto method = ReadCountedString(cursor);
  // A failed field keeps the later ones from being read, yet those already read still get their
  // report lines.
  const auto version = method ? ReadCountedString(cursor) : std::nullopt;
  if (method) {
    report.push_back("Метод: [" + *method + "]");
  }
  if (version) {
    report.push_back("Версия метода: [" + *version + "]");
  }
  const auto count = version ? ReadInt32(cursor) : std::nullopt;
  if (!count) {
    report.push_back(DamagedHeaderLine());
    return;
  }
  report.push_back("Количество файлов в пакете: [" + std::to_string(*count) + "]");
  report.push_back("Файлы в пакете: ");

  // Every entry consumes at least 8 bytes or stops the walk, so a huge count costs nothing.
  for (std::int64_t n = 1; n <= *count; ++n) {
    const auto storedName = ReadCountedString(cursor);
    if (!storedName) {
      report.push_back(DamagedAfterLine(n - 1));
      return;
    }
    // Reported before the contents are read, so an entry cut off in its data is still listed above
    // the damage line.
    report.push_back(std::to_string(n) + ": [" + *storedName + "]");
    const auto contents = ReadFileContents(cursor);
    if (!contents) {
      report.push_back(DamagedAfterLine(n - 1));
      return;
    }
    if (contents->HasData()) {
      entryStep(*storedName, &contents->FileData);
    } else {
      entryStep(*storedName, nullptr);
    }
  }
}

}  // namespace velmora::save
