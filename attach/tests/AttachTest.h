#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "article/TForm2.h"
#include "attach/TForm3.h"
#include "attach/TForm4.h"
#include "catalogue/TForm1.h"
#include "catalogue/Windows.h"
#include "platform/engine/Connection.h"
#include "platform/engine/Query.h"
#include "platform/testing/CatalogueTest.h"

inline void PrintTo(const QString& text, std::ostream* out) {
  *out << text.toStdString();
}
inline void PrintTo(const QStringList& texts, std::ostream* out) {
  *out << texts.join(QStringLiteral(" | ")).toStdString();
}

namespace velmora::attach::testing {

// One entry of a stored package as the format lays it out; no data for DataSize -1.
struct Entry {
  std::string name;
  std::optional<std::string> data;
  bool operator==(const Entry&) const = default;
};

inline std::int32_t Int32At(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
  return static_cast<std::int32_t>(value);
}

// Parses a package strictly: a malformed one fails the test.
inline std::vector<Entry> Entries(const std::string& package) {
  EXPECT_GE(package.size(), 44u);
  EXPECT_EQ(package.substr(0, 44).substr(4, 29), "package files from the dorvan");
  EXPECT_EQ(package.substr(37, 3), "001");
  const std::int32_t count = Int32At(package, 40);
  std::vector<Entry> entries;
  std::size_t at = 44;
  for (std::int32_t i = 0; i < count; ++i) {
    const auto nameSize = static_cast<std::size_t>(Int32At(package, at));
    Entry entry{package.substr(at + 4, nameSize), std::nullopt};
    at += 4 + nameSize;
    const std::int32_t dataSize = Int32At(package, at);
    at += 4;
    if (dataSize >= 0) {
      entry.data = package.substr(at, static_cast<std::size_t>(dataSize));
      at += static_cast<std::size_t>(dataSize);
    }
    entries.push_back(std::move(entry));
  }
  EXPECT_EQ(at, package.size()) << "bytes after the last entry";
  return entries;
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A native directory source: the path followed by one '/'.
inline std::string DirectorySource(const std::filesystem::path& directory) {
  return directory.string() + '/';
}

// The real windows on the fixture's catalogue, with one live article whose row is being edited,
// as the article window in edit mode has it; the attach dialog opened as the article window
// opens it.
class AttachTest : public velmora::testing::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    id_ = AddArticle(QStringLiteral("Заметки"), QStringLiteral("Текст"));
    if (!names_.isEmpty()) {
      Exec(QStringLiteral("update [table] set spisfiles='%1', file=x'0102' where id=%2")
               .arg(names_)
               .arg(id_));
    }
    windows_.emplace();
    Form1().show();
    QApplication::processEvents();
    Form1().ADOQuery1->Edit();
    Form3().ListBox1->clear();
    Form3().Button6Click();
  }
  void TearDown() override {
    windows_.reset();
    CatalogueTest::TearDown();
  }

  TForm1& Form1() const { return windows_->Form1(); }
  TForm2& Form2() const { return windows_->Form2(); }
  TForm3& Form3() const { return windows_->Form3(); }
  TForm4& Form4() const { return windows_->Form4(); }

  static QStringList Items(const QListWidget* list) {
    QStringList items;
    for (int row = 0; row < list->count(); ++row) items << list->item(row)->text();
    return items;
  }
  QStringList Preview() const { return Items(Form3().ListBox2); }

  // Shows `dialog` modally, lets `whileOpen` act on it and closes it if it is still open.
  // Returns whether it was still open after `whileOpen`, and the result of exec().
  static std::pair<bool, int> RunModal(QDialog& dialog, const std::function<void()>& whileOpen) {
    bool stillOpen = false;
    const QObject guard;
    QTimer::singleShot(0, &guard, [&] {
      EXPECT_EQ(QApplication::activeModalWidget(), &dialog);
      whileOpen();
      stillOpen = dialog.isVisible();
      if (stillOpen) dialog.reject();
    });
    const int result = dialog.exec();
    return {stillOpen, result};
  }

  // Chooses `directory` in the picker, which the next step opens, and clicks one of its buttons.
  void PickDirectory(const std::filesystem::path& directory, bool add) {
    QTimer::singleShot(0, &Form4(), [this, directory, add] {
      Form4().DirectoryListBox1->SetDirectory(QString::fromStdString(directory.string()));
      (add ? Form4().Button1 : Form4().Button2)->click();
    });
  }

  // Spisfiles and file of the article as stored in the catalogue.
  std::pair<QString, std::string> StoredRow() const {
    velmora::db::Connection connection(CataloguePath());
    velmora::db::Query query(connection);
    query.SetSQL(QStringLiteral("select spisfiles, file from [table] where id=%1").arg(id_));
    query.Open();
    return {query.Value(QStringLiteral("spisfiles")).toString(),
            query.ReadBlob(query.FieldByName(QStringLiteral("file")))};
  }
  // The package of the article as the windows have it, pending replacement included.
  std::string PendingFile() const {
    const auto package = Form1().Article().OpenPackage();
    std::string bytes(package->Size(), '\0');
    for (std::size_t done = 0; done < bytes.size();) {
      const std::int64_t got = package->ReadAt(done, bytes.data() + done, bytes.size() - done);
      if (got <= 0) {
        ADD_FAILURE() << "the package ends early";
        break;
      }
      done += static_cast<std::size_t>(got);
    }
    return bytes;
  }

  qint64 id_ = 0;
  // Name list the article starts with (with an old package) when not empty.
  QString names_;
  std::optional<VelmoraWindows> windows_;
};

}  // namespace velmora::attach::testing
