#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "article/TForm2.h"
#include "catalogue/TForm1.h"
#include "catalogue/Windows.h"
#include "package/FilePackage.h"
#include "package/PackageReader.h"
#include "platform/testing/CatalogueTest.h"
#include "save/TForm5.h"

inline void PrintTo(const QString& text, std::ostream* out) {
  *out << text.toStdString();
}

namespace velmora::save::testing {

namespace fs = std::filesystem;

// One package entry as a test lays it out: no data means DataSize `size` (0 or negative).
struct Entry {
  std::string name;
  std::optional<std::string> data;
  std::int32_t size = 0;
};

inline std::string Package(const std::vector<Entry>& entries) {
  std::string package;
  package::WriteCountedString(package, package::kPackageMethod);
  package::WriteCountedString(package, package::kPackageMethodVersion);
  package::WriteInt32(package, static_cast<std::int32_t>(entries.size()));
  for (const Entry& entry : entries) {
    package::WriteCountedString(package, entry.name);
    if (entry.data) {
      package::WriteInt32(package, static_cast<std::int32_t>(entry.data->size()));
      package += *entry.data;
    } else {
      package::WriteInt32(package, entry.size);
    }
  }
  return package;
}

// The report lines a package of these stored names gives after the two path lines.
inline std::vector<std::string> PackageLines(const std::vector<std::string>& names) {
  std::vector<std::string> lines = {
      "Метод: [package files from the dorvan]", "Версия метода: [001]",
      "Количество файлов в пакете: [" + std::to_string(names.size()) + "]", "Файлы в пакете: "};
  for (std::size_t n = 0; n < names.size(); ++n) {
    lines.push_back(std::to_string(n + 1) + ": [" + names[n] + "]");
  }
  return lines;
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every regular file below root by relative path, with its bytes; directories as "dir/".
inline std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(item.path(), root).string();
    if (item.is_symlink()) {
      tree[relative] = "-> " + fs::read_symlink(item.path()).string();
    } else if (item.is_directory()) {
      tree[relative + "/"] = "";
    } else {
      tree[relative] = ReadFile(item.path());
    }
  }
  return tree;
}

// The real windows on the fixture's catalogue, one live article current in the catalogue
// window, and an empty output directory chosen in the save dialog.
class SaveTest : public velmora::testing::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    out_ = Directory() / "out";
    fs::create_directories(out_);
  }
  void TearDown() override {
    windows_.reset();
    CatalogueTest::TearDown();
  }

  // The article, with its package when given, current in the catalogue window.
  void Start(const QString& title, const std::optional<QString>& body,
             const std::optional<std::string>& package) {
    const qint64 id = AddArticle(title, body);
    if (package) SetPackage(id, *package);
    windows_.emplace(CataloguePath());
    Form1().show();
    QApplication::processEvents();
  }

  TForm1& Form1() const { return windows_->Form1(); }
  TForm2& Form2() const { return windows_->Form2(); }
  TForm5& Form5() const { return windows_->Form5(); }

  // Shows the save dialog on `target`, clicks "Выбрать эту директорию" and closes the dialog
  // when it stays open. Returns whether it stayed open.
  bool Save(const fs::path& target) {
    Form5().DirectoryListBox1->SetDirectory(QString::fromStdString(target.string()));
    bool stillOpen = false;
    const QObject guard;
    QTimer::singleShot(0, &guard, [&] {
      EXPECT_EQ(QApplication::activeModalWidget(), &Form5());
      Form5().Button1->click();
      stillOpen = Form5().isVisible();
      if (stillOpen) Form5().Button2->click();
    });
    Form5().exec();
    return stillOpen;
  }
  bool Save() { return Save(out_); }

  // The one report shown, split into its lines; every line must end with a line break.
  std::vector<std::string> Report() const {
    const QStringList messages = prompts.Texts(velmora::testing::PromptKind::Message);
    EXPECT_EQ(messages.size(), 1) << messages.join(" | ").toStdString();
    if (messages.isEmpty()) return {};
    std::string text = messages.back().toStdString();
    EXPECT_TRUE(text.ends_with('\n'));
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  // The two path lines for an article of this title saved into out_.
  std::vector<std::string> PathLines(const std::string& title) const {
    return {"Копируем файлы в: [" + out_.string() + "/Статья_" + title + "/]",
            "Копируем статью в: [" + out_.string() + "/Статья_" + title + ".txt]"};
  }

  static std::vector<std::string> Concat(std::vector<std::string> head,
                                         const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  }

  fs::path out_;
  std::optional<VelmoraWindows> windows_;
};

}  // namespace velmora::save::testing
