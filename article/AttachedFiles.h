#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "article/OpenedCopies.h"

class QMenu;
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
// with the desktop's application, "Сохранить как…" saves it, and a tool tip tells where it lies
// in the package and its size. Each finds its entry by walking the entry headers, never reading
// the data of the others.
class AttachedFiles : public QObject {
  Q_OBJECT

 public:
  // editMode: whether the window is in edit mode now.
  AttachedFiles(table::CurrentArticle& article, ui::DBMemo& list, QWidget& window,
                std::function<bool()> editMode);
  ~AttachedFiles() override;

  // The line under a point of the list's viewport; nothing below the last name.
  std::optional<int> LineAt(const QPoint& point) const;
  // The context menu of a line (owned by the caller).
  std::unique_ptr<QMenu> MenuFor(int line);

  // Extracts the file of `line` into the private folder and hands it to its application; in
  // view mode the copy is read-only.
  void Open(int line);
  void SaveAs(int line);
  // The tool tip of a line: the stored name and the size, or that it has no data.
  QString ToolTip(int line) const;

  // Where copies are made, for tests.
  const OpenedCopies& Copies() const { return copies_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString LineText(int line) const;
  int LineCount() const;
  // Writes the entry of `line` as `fileName` into `folder` behind a progress window; the path
  // written, or nothing when the user was told why not or cancelled.
  std::optional<std::filesystem::path> Extract(int line, const std::filesystem::path& folder,
                                               const std::string& fileName);

  table::CurrentArticle& article_;
  ui::DBMemo& list_;
  QWidget& window_;
  std::function<bool()> editMode_;
  OpenedCopies copies_;
};

}  // namespace velmora::catalogue
