/*
 * Checks that reading a damaged Access file, or a malformed reader stream, ends in an AccessError
 * with the right message or in values within bounds. The HostileJetFiles tests go through JetFile
 * and JetTable on real files, and also check that no child process remains and that libmdb's
 * messages stay out of the program's output. The ReaderStream tests skip the reader process: they
 * hand JetTable a descriptor holding a stream built by the Stream class, one kept from fuzzing, or
 * a pipe on which nothing arrives.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "access/JetFile.h"
#include "access/tests/HostileFiles.h"
#include "package/tests/TestTree.h"

namespace velmora::access {
namespace {

namespace fs = std::filesystem;
namespace stream = access::stream;

constexpr char kUnreadable[] = "файл повреждён или не является базой Access";

// The reading's message; empty when every row was read.
std::string ReadingOf(const fs::path& file, const std::string& name) {
  // Only AccessError becomes a message; an exception of another type escapes and fails the calling
  // test.
  try {
    JetFile jet(file, "CP1252");
    JetTable table(jet, name);
    ReadEveryValue(table);
    return {};
  } catch (const AccessError& error) {
    return error.what();
  }
}

// No reader process is left behind, running or unreaped.
void ExpectNoChildLeft() {
  // waitpid gives 0 for a child still running and a pid for one not yet reaped, so -1 with ECHILD
  // is the only answer that proves there are no children. errno is cleared first so that an old
  // ECHILD cannot satisfy the check.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(HostileJetFiles, EachEndsWithTheMessageNamingTheFileAndLeavesTheFileAsItWas) {
  const testing::TempDir dir;
  const fs::path file = dir / "hostile.mdb";
  for (const testing::HostileFile& hostile : testing::HostileFiles()) {
    SCOPED_TRACE(hostile.what);
    testing::WriteFile(file, hostile.bytes);
    const std::string message = ReadingOf(file, hostile.table);
    EXPECT_NE(message.find("Файл «" + file.string() + "» не прочитан: "), std::string::npos)
        << message;
    EXPECT_NE(message.find(kUnreadable), std::string::npos) << message;
    EXPECT_NE(message.find(hostile.cause), std::string::npos) << message;
    // Reading must not alter the source, even when it fails halfway.
    EXPECT_EQ(testing::ReadFile(file), hostile.bytes);
    ExpectNoChildLeft();
  }
  // The one entry is hostile.mdb itself, so the readings left no lock or temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

// Where a copy that broke off may end: at any page of Jet 4, at any 4 KiB block of Jet 3.
TEST(HostileJetFiles, AFileCutAtAnyPageBoundaryIsReadOrRefusedNamingIt) {
  const testing::TempDir dir;
  const fs::path file = dir / "cut.mdb";
  struct Fixture {
    std::string name;
    std::string table;
  };
  for (const Fixture& fixture :
       {Fixture{"DateTestDatabase.mdb", "DateTest"}, Fixture{"nwind.mdb", "Employees"}}) {
    const std::string whole = testing::JetFixture(fixture.name);
    int refused = 0;
    // The loop stops short of the full size, so each file read here really is cut.
    for (std::size_t size = 4096; size < whole.size(); size += 4096) {
      SCOPED_TRACE(fixture.name + " cut at " + std::to_string(size));
      testing::WriteFile(file, whole.substr(0, size));
      const std::string message = ReadingOf(file, fixture.table);
      // An empty message means all rows were read, which is a valid outcome when the cut lost
      // nothing the table needs.
      if (message.empty()) continue;
      ++refused;
      EXPECT_NE(message.find("«" + file.string() + "»"), std::string::npos) << message;
    }
    // Without at least one refusal the message check above would never have run.
    EXPECT_GT(refused, 0) << fixture.name;
    ExpectNoChildLeft();
  }
}

// libmdb complains about a file cut after its rows and reads them all: its messages are counted,
// for the report to say so, and none reaches the program's own output.
TEST(HostileJetFiles, WhatLibmdbSaysAboutAFileItReadsIsCountedAndNotPassedOn) {
  const testing::TempDir dir;
  const fs::path file = dir / "cut.mdb";
  testing::WriteFile(file, testing::JetFixture("DateTestDatabase.mdb").substr(0, 21 * 4096));
  const testing::TempDir streams;
  // The results outlive the block below so that they are checked after the descriptors are
  // restored; a failure reported earlier would be written into the capture file instead of the
  // test's output.
  std::uint64_t rows = 0;
  std::uint64_t diagnostics = 0;
  {
    // Text already buffered by stdio would otherwise be flushed after the redirection and be taken
    // for libmdb's messages.
    std::fflush(stdout);
    std::fflush(stderr);
    // These duplicates keep the original streams open, to be put back once the reading is over.
    const package::UniqueFd out(::dup(STDOUT_FILENO));
    const package::UniqueFd err(::dup(STDERR_FILENO));
    const package::UniqueFd captured(
        ::open((streams / "said").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    ::dup2(captured.Get(), STDOUT_FILENO);
    ::dup2(captured.Get(), STDERR_FILENO);
    {
      // Constructed after the redirection, so a process started here inherits the capture file as
      // its standard streams. The inner scope destroys both objects before the streams are
      // restored, so anything written during their teardown is caught too.
      JetFile jet(file, "CP1252");
      JetTable table(jet, "DateTest");
      while (table.Next()) ++rows;
      // Taken after Next has returned false, when the whole table has been read.
      diagnostics = table.Diagnostics();
    }
    ::dup2(out.Get(), STDOUT_FILENO);
    ::dup2(err.Get(), STDERR_FILENO);
  }
  EXPECT_EQ(rows, 6u);
  EXPECT_GT(diagnostics, 0u);
  EXPECT_EQ(testing::ReadFile(streams / "said"), "");
}

// Builds a reader's stream by hand.
class Stream {
 public:
  Stream& Add(stream::Kind kind, const std::string& payload) {
    bytes_ += stream::Frame(kind, payload);
    return *this;
  }
  // Bypasses stream::Frame, so a test can write an unknown kind or a length that does not match
  // the bytes that follow.
  Stream& Raw(const std::string& bytes) {
    bytes_ += bytes;
    return *this;
  }
  // The file, then a table of `rows` rows with the columns given.
  static Stream Table(std::uint64_t rows, const std::vector<Column>& columns) {
    // Has to keep the layout that Read and TableWriter::Header write in access/reader/main.cpp: a
    // version frame, then the row count, the column count, and a kind, name length and name for
    // each column.
    std::string version;
    stream::AppendU32(version, 1);
    std::string table;
    stream::AppendU64(table, rows);
    stream::AppendU16(table, static_cast<std::uint16_t>(columns.size()));
    for (const Column& column : columns) {
      table += static_cast<char>(column.kind);
      stream::AppendU16(table, static_cast<std::uint16_t>(column.name.size()));
      table += column.name;
    }
    Stream made;
    made.Add(stream::Kind::File, version).Add(stream::Kind::Table, table);
    return made;
  }
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

std::string U32(std::uint32_t value) {
  std::string bytes;
  stream::AppendU32(bytes, value);
  return bytes;
}

std::string U64(std::uint64_t value) {
  std::string bytes;
  stream::AppendU64(bytes, value);
  return bytes;
}

// A text value of `size` bytes as a row gives it.
std::string TextRow(std::size_t size) {
  // The leading 1 marks the value as present. TextRow(1) is six bytes: the mark, a four-byte
  // length and one letter.
  return "\x01" + U32(static_cast<std::uint32_t>(size)) + std::string(size, 't');
}

// The reading side holds whatever the reader writes to the stream's form and to bounds set by
// the file's size, never allocating what a length claims before the bytes come.
TEST(ReaderStream, WhatBreaksTheFormOrTheBoundsEndsTheReadingWithTheMessage) {
  const testing::TempDir dir;
  // Never created: the constructor used here is given the size separately, and the path is looked
  // for in the messages.
  const fs::path file = dir / "source.mdb";
  constexpr std::uint64_t kFileSize = 8192;
  const std::vector<Column> text = {{"t", ColumnKind::Text}};
  const std::vector<Column> binary = {{"b", ColumnKind::LongBinary}};
  const auto longRow = [](std::uint32_t declared) { return "\x01" + U32(declared); };
  // The table declares a million rows so that the row count is not what stops it. The 200 rows
  // carry 12,005 bytes each, about 2.4 MB in all against a source of 8,192 bytes.
  Stream flood = Stream::Table(1000000, text);
  for (int i = 0; i < 200; ++i) flood.Add(stream::Kind::Row, TextRow(12000));
  struct Case {
    const char* what;
    Stream stream;
    std::string cause;
  };
  // Each stream breaks one rule and is otherwise well formed, so the cause can be tied to that
  // rule. The long value that declares 3 bytes, for instance, sends 4 and ends with a matching
  // count of 4, leaving only the declaration wrong; the stream that breaks off promises 10 bytes
  // and supplies 1.
  const std::vector<Case> cases = {
      {"a frame of no kind", Stream::Table(1, text).Raw("Z" + U32(0)), "неверные данные"},
      {"a row that claims four gigabytes",
       Stream::Table(1, text).Raw("R" + U32(0xFFFFFFFF) + "\x01"), "неверные данные"},
      {"a text longer than its row",
       Stream::Table(1, text).Add(stream::Kind::Row, "\x01" + U32(50)), "неверные данные"},
      {"more columns than Jet has", Stream::Table(1, std::vector<Column>(256, text[0])),
       "неверные данные"},
      {"more rows than the table declares",
       Stream::Table(1, text).Add(stream::Kind::Row, TextRow(1)).Add(stream::Kind::Row, TextRow(1)),
       "больше строк, чем объявлено (1)"},
      {"a long value longer than it declares",
       Stream::Table(1, binary)
           .Add(stream::Kind::Row, longRow(3))
           .Add(stream::Kind::Piece, "abcd")
           .Add(stream::Kind::End, U64(4)),
       "неверные данные"},
      {"long values larger in all than the file",
       [&] {
         // Each value agrees with its declared 4,000 bytes, so only the sum is at fault: two make
         // 8,000 and fit in 8,192, the third brings it to 12,000.
         Stream loop = Stream::Table(100, binary);
         for (int i = 0; i < 3; ++i) {
           loop.Add(stream::Kind::Row, longRow(4000))
               .Add(stream::Kind::Piece, std::string(4000, 'x'));
           loop.Add(stream::Kind::End, U64(4000));
         }
         return loop;
       }(),
       "неверные данные"},
      {"more bytes than a file of its size can give", flood, "больше данных, чем может быть"},
      {"a stream that breaks off", Stream::Table(1, text).Raw("R" + U32(10) + "\x01"),
       "данные обрываются"},
      {"a count of rows at the end that is not the rows written",
       Stream::Table(1, text).Add(stream::Kind::Row, TextRow(1)).Add(stream::Kind::Done, U64(7)),
       "неверные данные"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path written = dir / "stream";
    testing::WriteFile(written, c.stream.Bytes());
    try {
      // A regular file stands in for the pipe, and its end is what the reading side sees as the
      // end of the stream. The try covers the constructor as well as the reading, since a refusal
      // may come from either.
      JetTable table(file, kFileSize, "t", package::UniqueFd(::open(written.c_str(), O_RDONLY)));
      ReadEveryValue(table);
      ADD_FAILURE() << "read";
    } catch (const AccessError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("«" + file.string() + "»"), std::string::npos) << message;
      EXPECT_NE(message.find(kUnreadable), std::string::npos) << message;
      EXPECT_NE(message.find(c.cause), std::string::npos) << message;
    }
  }

  // The reader's own refusal is the message.
  testing::WriteFile(
      dir / "stream",
      Stream::Table(1, text).Add(stream::Kind::Failure, "В файле «x» нет таблицы «t»").Bytes());
  try {
    JetTable table(file, kFileSize, "t",
                   package::UniqueFd(::open((dir / "stream").c_str(), O_RDONLY)));
    ReadEveryValue(table);
    ADD_FAILURE() << "read";
  } catch (const AccessError& error) {
    // Compared whole: a Failure frame's text must arrive unchanged, without the prefix that other
    // errors carry.
    EXPECT_STREQ(error.what(), "В файле «x» нет таблицы «t»");
  }
}

// What fuzzing found stays mended: each stream is read or refused, its values within bounds.
TEST(ReaderStream, StreamsFuzzingFoundAreReadWithinBounds) {
  const fs::path found = fs::path(VELMORA_FUZZ_REGRESSIONS) / "stream";
  int streams = 0;
  for (const auto& entry : fs::directory_iterator(found)) {
    SCOPED_TRACE(entry.path().filename().string());
    ++streams;
    // A refusal is as good as a full reading here; what must not happen is a crash, another
    // exception or a value out of bounds.
    try {
      JetTable table("fuzzed.mdb", 1 << 20, "t",
                     package::UniqueFd(::open(entry.path().c_str(), O_RDONLY)));
      while (table.Next()) {
        for (int column = 0; column < static_cast<int>(table.Columns().size()); ++column) {
          if (table.Columns()[column].kind != ColumnKind::LongBinary) continue;
          std::uint64_t handed = 0;
          // Adding up the pieces independently shows that the size returned is what was really
          // handed over.
          const std::uint64_t size = table.ReadLong(column, [&handed](std::string_view piece) {
            EXPECT_LE(piece.size(), 4096u);
            handed += piece.size();
          });
          EXPECT_EQ(size, handed);
        }
      }
    } catch (const AccessError&) {
    }
  }
  // An empty directory would otherwise let the test pass without reading anything.
  EXPECT_GT(streams, 0);
}

// A reader that goes quiet, as one caught in a loop does: the pipe stays open and nothing comes.
TEST(ReaderStream, AReaderThatGoesQuietIsWaitedForWithinItsBoundAndCanBeStopped) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // Held open for the whole test: once the last writing end closed, the reading side would see the
  // end of the stream instead of silence.
  const package::UniqueFd writer(ends[1]);
  struct Stopped {};
  int asked = 0;
  // The callback runs repeatedly while the constructor waits for the first frames. Its exception
  // must come out with its own type, not turned into an AccessError, for a caller to be able to
  // stop the wait.
  EXPECT_THROW(JetTable("quiet.mdb", 4096, "t", package::UniqueFd(ends[0]),
                        [&asked] {
                          if (++asked == 3) throw Stopped{};
                        }),
               Stopped);
  // No further call was made after the one that threw.
  EXPECT_EQ(asked, 3);

  ASSERT_EQ(::pipe(ends), 0);
  const package::UniqueFd quiet(ends[1]);
  try {
    // Without a callback nothing interrupts the wait, so the limit on silence has to end it, and
    // the message must give that limit.
    JetTable table("quiet.mdb", 4096, "t", package::UniqueFd(ends[0]));
    ADD_FAILURE() << "read";
  } catch (const AccessError& error) {
    EXPECT_NE(std::string(error.what())
                  .find("«quiet.mdb» не прочитан: " + std::string(kUnreadable) +
                        " (чтение не продвигается 5 с)"),
              std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace velmora::access
