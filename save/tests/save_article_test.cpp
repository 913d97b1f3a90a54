/*
 * Runs SaveArticle and SaveArticleOutcome against real directories and compares the report and the
 * resulting file tree. The same package bytes are saved once from memory and once through a file
 * descriptor, and both ways must agree. FailingSource makes reads fail at a chosen offset, to tell
 * a failed read from a damaged package, and CancelAfter stops a save midway to check that the
 * target is restored. Stored packages are kept outside the target so that they do not show up in
 * its tree.
 */
#include <fcntl.h>
#include <unistd.h>

#include <QTemporaryDir>

#include "package/UniqueFd.h"
#include "package/tests/FailingSource.h"
#include "save/ArticleFiles.h"
#include "save/SaveArticle.h"
#include "save/tests/SaveTest.h"

namespace velmora::save::testing {
namespace {

// What one save left behind, with the target's own path removed from both members, so that saves
// into different directories can be compared with ==.
struct Saved {
  std::vector<std::string> report;
  std::map<std::string, std::string> tree;
};

// The report with the target directory taken out, so that two targets compare.
std::vector<std::string> Relative(std::vector<std::string> report, const std::string& target) {
  for (std::string& line : report) {
    // The search starts again at the beginning of the line after each replacement. It ends only if
    // target is not empty and does not occur inside "<target>", which holds for the absolute paths
    // used here.
    for (std::size_t at = line.find(target); at != std::string::npos; at = line.find(target)) {
      line.replace(at, target.size(), "<target>");
    }
  }
  return report;
}

Saved FromMemory(const fs::path& target, const std::string& package) {
  fs::create_directories(target);
  const auto report = SaveArticle(target.string(), QStringLiteral("Заметки"),
                                  QStringLiteral("Строка\r\nещё"), package);
  return {Relative(report, target.string()), Tree(target)};
}

Saved FromFile(const fs::path& target, const std::string& package) {
  fs::create_directories(target);
  // The package lies beside the target, as "file.pkg" next to "file", so Tree does not list it.
  const std::string stored = target.string() + ".pkg";
  WriteFile(stored, package);
  // Declared before the source that reads through it, so it is destroyed after that source.
  const package::UniqueFd fd(::open(stored.c_str(), O_RDONLY | O_CLOEXEC));
  package::FdSource source(fd.Get(), package.size());
  const auto report = SaveArticle(target.string(), QStringLiteral("Заметки"),
                                  QStringLiteral("Строка\r\nещё"), source);
  return {Relative(report, target.string()), Tree(target)};
}

TEST(SaveArticle, FromMemoryAndFromAFileWriteTheSameFilesAndReport) {
  const std::string binary("\0\x01\xff\r\n", 5);
  const std::string whole = Package({{"a", "abc"}, {"b", "defg"}});
  struct Case {
    const char* name;
    std::string package;
    std::size_t reportLines;
  };
  // The first 2 lines name the paths, a readable package adds 4 header lines, and each entry adds
  // one more. "odd entries" therefore gives 2 + 4 + 6 + 2 = 14: "..\out.txt" and the empty name
  // are refused with a line each, while the entries without data add no extra line. An empty
  // package string has no header, so only the path lines remain.
  const Case cases[] = {
      {"a tree",
       Package({{"a.txt", "alpha"}, {"sub\\inner\\n.txt", "n"}, {"Папка\\д.bin", binary}}),
       2 + 4 + 3},
      {"odd entries",
       Package({{"..\\out.txt", "x"},
                {"", "y"},
                {"empty", std::nullopt, 0},
                {"negative", std::nullopt, -5},
                {"twice", "1"},
                {"twice", "2"}}),
       2 + 4 + 6 + 2},  // the two entries not written add a line each
      // Both entry lines stand; the damage line follows the one cut short.
      {"damaged", whole.substr(0, whole.size() - 2), 2 + 4 + 2 + 1},
      {"no entries", Package({}), 2 + 4},
      {"no package", "", 2},
  };
  for (const Case& c : cases) {
    const QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    const Saved memory = FromMemory(root / "memory", c.package);
    const Saved file = FromFile(root / "file", c.package);
    EXPECT_EQ(memory.report, file.report) << c.name;
    EXPECT_EQ(memory.tree, file.tree) << c.name;
    EXPECT_EQ(memory.report.size(), c.reportLines) << c.name;
    // The text file is expected in every case, even with a damaged package or none, and keeps its
    // \r\n unconverted.
    EXPECT_EQ(memory.tree.at("Статья_Заметки.txt"), "Строка\r\nещё") << c.name;
  }
}

TEST(SaveArticle, ATitleThatCannotBeAFileNameWritesNothing) {
  const QTemporaryDir dir;
  // The stored package needs a directory of its own, because the target must still be empty at the
  // end.
  const QTemporaryDir store;
  const std::string target = dir.path().toStdString();
  const std::string package = Package({{"a", "1"}});
  EXPECT_THROW(SaveArticle(target, QStringLiteral("a/b"), QStringLiteral("t"), package), FileError);
  const std::string stored = store.path().toStdString() + "/p.pkg";
  WriteFile(stored, package);
  const package::UniqueFd fd(::open(stored.c_str(), O_RDONLY | O_CLOEXEC));
  package::FdSource source(fd.Get(), package.size());
  EXPECT_THROW(SaveArticle(target, QStringLiteral("a/b"), QStringLiteral("t"), source), FileError);
  EXPECT_TRUE(fs::is_empty(target));
}

// What of the package a save could not bring over is told apart: a read that failed from a
// damaged package, a file left unwritten from one refused for its name, which is no failure.
TEST(SaveArticle, TheOutcomeSaysWhatOfThePackageWasNotSaved) {
  const std::string package = Package({{"a", "abc"}, {"..\\up", "x"}, {"b", "defg"}});
  // The two numbers take 8 of the 13 bytes, the name 1 and the data 4. An offset of lastEntry + 2
  // thus falls inside the count, before the entry's name can be read.
  const std::size_t lastEntry = package.size() - 13;  // count, name "b", DataSize, "defg"
  struct Case {
    const char* name;
    std::string bytes;
    std::uint64_t failAt;
    package::PackageEnd end;
    std::size_t filesFailed;
    std::string lastLine;
    bool lastWritten = false;
  };
  const Case cases[] = {
      {"whole", package, UINT64_MAX, package::PackageEnd::Whole, 0, "3: [b]", true},
      {"damaged", package.substr(0, package.size() - 2), UINT64_MAX, package::PackageEnd::Damaged,
       0, "Пакет повреждён после файла 2: остальные файлы не прочитаны"},
      {"unread at the last entry", package, lastEntry + 2, package::PackageEnd::ReadFailed, 0,
       "Пакет не прочитан до конца: ошибка ввода-вывода; файлы после этого места не прочитаны"},
      {"unread in the last data", package, package.size() - 2, package::PackageEnd::Whole, 1,
       "Файл [b] не записан, пакет не прочитан: ошибка ввода-вывода"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QTemporaryDir dir;
    const fs::path target = dir.path().toStdString();
    ::velmora::testing::FailingSource source(c.bytes, c.failAt);
    const SaveOutcome saved =
        SaveArticleOutcome(target.string(), QStringLiteral("Заметки"), QStringLiteral("t"), source);
    EXPECT_EQ(saved.packageEnd, c.end);
    EXPECT_EQ(saved.filesFailed, c.filesFailed);
    ASSERT_FALSE(saved.report.empty());
    EXPECT_EQ(saved.report.back(), c.lastLine);
    // The first entry is complete before any of the faults, so it must be there whatever happens
    // later.
    EXPECT_EQ(ReadFile(target / "Статья_Заметки" / "a"), "abc");
    EXPECT_EQ(fs::exists(target / "Статья_Заметки" / "b"), c.lastWritten);
  }
}

// Cancels once `after` bytes have been copied.
class CancelAfter : public work::Progress {
 public:
  explicit CancelAfter(std::uint64_t after) : after_(after) {}
  void SetMaximum(int) override {}
  void SetPosition(int) override {}
  void AddBytes(std::uint64_t bytes) override { done_ += bytes; }
  // The count runs over the whole save, not per file, and reaching the limit exactly already
  // cancels.
  bool Cancelled() override { return done_ >= after_; }

 private:
  std::uint64_t after_;
  std::uint64_t done_ = 0;
};

// A cancelled save leaves the target as it was: new files and folders gone, replaced files and
// the old text back, no half-written file.
TEST(SaveArticle, CancelPutsTheTargetBackAsItWas) {
  const std::string big(6 * 1024 * 1024, 'b');
  // The two small entries hold 11 bytes together, so a limit of 1 MiB is reached while the 6 MiB
  // of big.bin are copied. By then there is a replaced file, a new folder and an unfinished file
  // to undo.
  const std::string package =
      Package({{"kept.txt", "new kept"}, {"sub\\new.txt", "new"}, {"big.bin", big}});
  struct Case {
    const char* name;
    bool existing;
  };
  for (const Case& c : {Case{"a fresh target", false}, Case{"an earlier save", true}}) {
    SCOPED_TRACE(c.name);
    const QTemporaryDir dir;
    const fs::path target = dir.path().toStdString();
    if (c.existing) {
      WriteFile(target / "Статья_Заметки.txt", "old text");
      WriteFile(target / "Статья_Заметки" / "kept.txt", "old kept");
      WriteFile(target / "Статья_Заметки" / "big.bin", "old big");
    }
    const auto before = Tree(target);
    // The flag prints as 0 or 1, giving p0.pkg or p1.pkg beside the temporary directory. It is
    // outside the tree being compared and is not removed with that directory, hence the explicit
    // remove below.
    const std::string stored = target.string() + "/../p" + std::to_string(c.existing) + ".pkg";
    WriteFile(stored, package);
    const package::UniqueFd fd(::open(stored.c_str(), O_RDONLY | O_CLOEXEC));
    package::FdSource source(fd.Get(), package.size());
    CancelAfter cancel(1024 * 1024);
    // Cancelling is reported by an exception, not by a returned report, and the tree is compared
    // only after the exception has left SaveArticle.
    EXPECT_THROW(SaveArticle(target.string(), QStringLiteral("Заметки"), QStringLiteral("Текст"),
                             source, &cancel),
                 work::WorkCancelled);
    EXPECT_EQ(Tree(target), before);
    fs::remove(stored);
  }
}

}  // namespace
}  // namespace velmora::save::testing
