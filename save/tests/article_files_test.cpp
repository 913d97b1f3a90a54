/*
 * Checks how an article's title becomes file names and how its text reaches the disk, using
 * temporary directories. MakeSaveNames joins a target directory and a title into a base name, a
 * folder and a text-file path, cutting a title that is too long. CheckArticleBaseName takes that
 * result and throws FileError if the base name cannot be a single file name, and WriteArticleText
 * writes to a path of that form. The refusal tests also look at the disk afterwards, since an
 * exception alone does not prove that nothing was touched.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "save/ArticleFiles.h"

namespace fs = std::filesystem;
using velmora::save::CheckArticleBaseName;
using velmora::save::FileError;
using velmora::save::MakeSaveNames;
using velmora::save::WriteArticleText;

namespace {

// Binary mode keeps \r\n as it is on disk. A file that cannot be opened reads as an empty string,
// so an empty result does not prove that the file exists.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void PutFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// The error names the text file and the title check leaves the directory untouched.
void ExpectRefused(const std::string& title) {
  const QTemporaryDir dir;
  const std::string target = dir.path().toStdString();
  const auto names = MakeSaveNames(target, title);
  try {
    CheckArticleBaseName(names);
    // FAIL returns from this helper, so the check for an empty directory below runs after a
    // refusal, not after an accepted title.
    FAIL() << "accepted a title of " << title.size() << " bytes";
  } catch (const FileError& error) {
    // The expected text stops at the prefix because what() is read up to its first zero byte: for
    // the title "a\0b" nothing after that byte can be compared.
    EXPECT_NE(std::string(error.what()).find("Не удалось создать файл \"" + target + "/Статья_"),
              std::string::npos)
        << error.what();
  }
  EXPECT_TRUE(fs::is_empty(target));
}

}  // namespace

TEST(SaveNames, JoinTheTargetDirectoryAndTheTitle) {
  struct Case {
    std::string target, title, folder, text;
  };
  const Case cases[] = {
      {"/home/u/out", "Заметки", "/home/u/out/Статья_Заметки/", "/home/u/out/Статья_Заметки.txt"},
      {"/home/u/out", "", "/home/u/out/Статья_/", "/home/u/out/Статья_.txt"},
      // The root keeps its own separator, so the joins hold two in a row.
      {"/", "T", "//Статья_T/", "//Статья_T.txt"},
      {"/d", "a\\b", "/d/Статья_a\\b/", "/d/Статья_a\\b.txt"},
  };
  for (const Case& c : cases) {
    const auto names = MakeSaveNames(c.target, c.title);
    EXPECT_EQ(names.TargetDirectory, c.target);
    EXPECT_EQ(names.ArticleBaseName, "Статья_" + c.title);
    EXPECT_EQ(names.ArticleFolder, c.folder);
    EXPECT_EQ(names.ArticleTextFile, c.text);
  }
}

TEST(ArticleBaseName, TitlesThatCannotBeOneFileNameAreRefused) {
  ExpectRefused("../../escape");
  ExpectRefused("a/b");
  ExpectRefused("/");
  // The length is given because a plain literal would end at the zero byte and become the
  // acceptable title "a".
  ExpectRefused(std::string("a\0b", 3));
}

// "Статья_" is 13 bytes and ".txt" 4, so 238 bytes of title make a 255-byte name: a longer title
// is cut to the last whole character that fits, for the folder and the text file alike.
TEST(SaveNames, ATitleTooLongForOneFileNameIsCutBetweenCharacters) {
  const std::string breve = "и\u0306";  // й as и and a combining breve, 4 bytes
  struct Case {
    const char* what;
    std::string title;
    std::string kept;
  };
  // Ж takes 2 bytes, so 119 letters fill the 238 exactly. With the leading x, 118 letters end at
  // byte 237 and the next would end at 239. Characters of 4 bytes stop at 59, which is 236 bytes,
  // as a 60th would need 240.
  const Case cases[] = {
      {"255 Cyrillic letters", Repeat("Ж", 255), Repeat("Ж", 119)},
      {"one byte too many", std::string(239, 'x'), std::string(238, 'x')},
      // A cut at 238 bytes would split the 119th letter.
      {"an odd start", "x" + Repeat("Ж", 200), "x" + Repeat("Ж", 118)},
      {"four-byte code points", Repeat("\U0001F600", 100), Repeat("\U0001F600", 59)},
      // A cut at 238 bytes would leave an и without its breve.
      {"letters with accents", Repeat(breve, 100), Repeat(breve, 59)},
      {"a slash past the cut", Repeat("Ж", 200) + "/x", Repeat("Ж", 119)},
  };
  const QTemporaryDir dir;
  const std::string target = dir.path().toStdString();
  for (const Case& c : cases) {
    const auto names = MakeSaveNames(target, c.title);
    EXPECT_TRUE(names.Shortened) << c.what;
    EXPECT_EQ(names.ArticleBaseName, "Статья_" + c.kept) << c.what;
    EXPECT_EQ(names.ArticleFolder, target + "/Статья_" + c.kept + "/") << c.what;
    EXPECT_EQ(names.ArticleTextFile, target + "/Статья_" + c.kept + ".txt") << c.what;
    EXPECT_LE(fs::path(names.ArticleTextFile).filename().string().size(), 255u) << c.what;
    // The check sees the name after the cut: the slash behind 200 letters is already gone, so that
    // title passes although "a/b" does not.
    EXPECT_NO_THROW(CheckArticleBaseName(names)) << c.what;
  }
  // Titles of 238, 238 and 236 bytes sit at or just under the limit and must come back whole, with
  // Shortened unset.
  for (const std::string& title : {std::string(238, 'x'), Repeat("Ж", 119), Repeat(breve, 59)}) {
    const auto names = MakeSaveNames(target, title);
    EXPECT_FALSE(names.Shortened) << title;
    EXPECT_EQ(names.ArticleBaseName, "Статья_" + title);
  }
}

TEST(ArticleBaseName, OrdinaryTitlesPass) {
  const QTemporaryDir dir;
  // The title ".." is acceptable here because the prefix turns it into the ordinary name
  // "Статья_..", which no longer means the parent directory.
  for (const std::string& title :
       {std::string(), std::string(".."), std::string("a\\b"), std::string("Статья с пробелами"),
        std::string(238, 'x'), Repeat("Ж", 119)}) {
    EXPECT_NO_THROW(CheckArticleBaseName(MakeSaveNames(dir.path().toStdString(), title)));
  }
}

TEST(ArticleText, IsWrittenExactlyAndReplacesAnOlderFile) {
  const QTemporaryDir dir;
  const fs::path file = dir.path().toStdString() + "/Статья_T.txt";
  // The old file is longer than the new text, so a write that did not truncate would leave some of
  // the 5000 bytes behind.
  PutFile(file, std::string(5000, 'o'));
  const std::string text = "Первая строка\r\nвторая\nбез конца";
  WriteArticleText(file, text);
  EXPECT_EQ(ReadFile(file), text);  // no byte-order mark, nothing added, old tail gone
  WriteArticleText(file, "");
  // file_size throws for a missing file, so this also shows that an empty text empties the file
  // and does not remove it.
  EXPECT_EQ(fs::file_size(file), 0u);
}

TEST(ArticleText, IsNeverWrittenThroughALink) {
  const QTemporaryDir chosen;
  const QTemporaryDir elsewhere;
  const fs::path outside = elsewhere.path().toStdString() + "/victim";
  PutFile(outside, "keep");
  const fs::path file = chosen.path().toStdString() + "/Статья_T.txt";
  fs::create_symlink(outside, file);
  EXPECT_THROW(WriteArticleText(file, "text"), FileError);
  // The throw could come after the damage, so the link's destination is read back as well.
  EXPECT_EQ(ReadFile(outside), "keep");
}

TEST(ArticleText, FailureNamesTheFile) {
  const QTemporaryDir dir;
  const std::string missing = dir.path().toStdString() + "/no such dir/Статья_T.txt";
  try {
    WriteArticleText(missing, "text");
    FAIL() << "wrote into a missing directory";
  } catch (const FileError& error) {
    EXPECT_NE(std::string(error.what()).find("Не удалось создать файл \"" + missing + "\""),
              std::string::npos)
        << error.what();
  }
}
