#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "article/OpenedCopies.h"
#include "package/Entries.h"
#include "package/PackageFile.h"
#include "platform/work/Progress.h"

class QDropEvent;
class QMenu;
class QMimeData;
class QWidget;

namespace velmora::table {
class CurrentArticle;
}
namespace velmora::ui {
class DBMemo;
}

namespace velmora::catalogue {

// The actions on the article window's list of attached file names: line i of the list and entry
// i of the package describe the same file. A double-click, Enter or "Открыть" opens that one file
// with the desktop's application, "Сохранить как…" saves it, a line dragged out gives the file,
// and a tool tip tells where it lies in the package and its size. Each finds its entry by walking
// the entry headers, never reading the data of the others, on a thread of its own: the tool tip
// shows once its entry is found, while the window goes on.
//
// In edit mode files can be added ("Добавить файлы…", or dropped on the window) and removed
// ("Убрать из статьи"), and a copy changed in its application can be put back. Each of them
// builds the new package beside the article's, behind a progress window with "Отмена", and hands
// it with the new name list to the article's row: the post stores both or neither. Files added to
// a package in parts are written alone and follow its last part at the post; a removal or a put
// back writes the whole package.
class AttachedFiles : public QObject {
  Q_OBJECT

 public:
  // editMode: whether the window is in edit mode now.
  AttachedFiles(table::CurrentArticle& article, ui::DBMemo& list, QWidget& window,
                std::function<bool()> editMode);
  ~AttachedFiles() override;

  // The line under a point of the list's viewport; nothing below the last name.
  std::optional<int> LineAt(const QPoint& point) const;
  // The context menu of a line, or of the list below its last line (owned by the caller).
  std::unique_ptr<QMenu> MenuFor(std::optional<int> line);

  // Extracts the file of `line` into the private folder and hands it to its application; in
  // view mode the copy is read-only.
  void Open(int line);
  void SaveAs(int line);
  // Shows the tool tip of a line at globalPos once its entry is read: the stored name and the
  // size, or that it has no data. A later request takes the place of one still waiting.
  void ShowToolTip(int line, const QPoint& globalPos);

  // Edit mode only. Adds the files and folders (native paths, a folder ending in '/') after the
  // existing entries, scanned as the attach dialog scans its sources, the "File_" rule applied
  // over the whole name list.
  void Add(const std::vector<std::string>& sources);
  // The files the user chooses, added.
  void AddChosen();
  // Drops the entry and its line after a question.
  void Remove(int line);
  // The drag of a line: the file's URL, the file extracted into the private folder; null when
  // it could not be (the user was told why).
  std::unique_ptr<QMimeData> DragData(int line);

  // Where copies are made, for tests.
  const OpenedCopies& Copies() const { return copies_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A copy opened in edit mode, watched for its application's saves.
  struct WatchedCopy {
    int line = 0;
    std::string path;
    // What the file was when last looked at: a save changes one of them, a save by rename all.
    struct Stamp {
      std::uint64_t inode = 0;
      std::int64_t size = -1;
      std::int64_t modified = 0;
      bool operator==(const Stamp&) const = default;
    } stamp;
  };
  static WatchedCopy::Stamp StampOf(const std::string& path);

  // The new package's entries, built on the worker from the current package's entries.
  using Plan = std::function<std::vector<package::RevisedEntry>(
      const std::vector<package::EntryHeader>& current, work::Progress& progress)>;
  // Builds the package the plan describes behind a progress window and hands it to the article;
  // false when the user cancelled. A plan that `adds` keeps the current entries first and in
  // order, so that only what follows them is written where the package can grow in place.
  bool Revise(const QString& caption, const Plan& plan, bool adds = false);
  void Watch(int line, const std::string& path);
  void CheckCopies();
  void AskToPutBack(const WatchedCopy& copy);
  void ForgetCopies();
  void AcceptDrag(QDropEvent& event) const;
  void StartDrag(int line);

  // What the tool tip of a line tells, read on the worker.
  struct TipEntry {
    bool found = false;
    std::string storedName;
    std::int32_t dataSize = 0;
    std::size_t size = 0;
  };
  void ReadToolTip(int line);
  void ToolTipRead(int line, const TipEntry& entry);
  QString ToolTipText(int line, const TipEntry& entry) const;

  QString LineText(int line) const;
  int LineCount() const;
  // Writes the entry of `line` as `fileName` into `folder` behind a progress window; the path
  // written, or nothing when the user was told why not or cancelled.
  std::optional<std::filesystem::path> Extract(int line, const std::filesystem::path& folder,
                                               const std::string& fileName);

  table::CurrentArticle& article_;
  ui::DBMemo& list_;
  // The list's viewport, told apart by address alone: events still come while the list is being
  // destroyed, when it can no longer be asked for it.
  QPointer<QWidget> viewport_;
  QWidget& window_;
  std::function<bool()> editMode_;
  OpenedCopies copies_;
  QFileSystemWatcher watcher_;
  std::vector<WatchedCopy> watched_;
  // Set while a question or a rebuild runs, when a save seen meanwhile waits for its end.
  bool busy_ = false;
  // Where a press on a line began, for a drag.
  std::optional<QPoint> pressedAt_;
  // The tool tip asked for last, until it shows or the pointer leaves the list.
  struct WantedTip {
    int line = 0;
    QPoint globalPos;
  };
  std::optional<WantedTip> wantedTip_;
  bool readingTip_ = false;
  // Last: it is joined before the members its result reaches go.
  std::jthread tipReader_;
};

}  // namespace velmora::catalogue
