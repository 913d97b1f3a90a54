#include "article/AttachedFiles.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <QAction>
#include <QEvent>
#include <QFile>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolTip>
#include <QWidget>
#include <utility>

#include "package/Entries.h"
#include "package/EntryWriter.h"
#include "platform/text/Sizes.h"
#include "platform/ui/Background.h"
#include "platform/ui/DBControls.h"
#include "platform/ui/Guarded.h"
#include "platform/ui/Prompts.h"
#include "platform/ui/WorkDialog.h"
#include "table/CurrentArticle.h"

namespace velmora::catalogue {
namespace {

QString Shown(const std::string& bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string Native(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

// The last component of a stored name, split as the save dialog splits it.
std::string FileNameOf(const std::string& storedName) {
  const std::size_t separator = storedName.find_last_of("\\/");
  return separator == std::string::npos ? storedName : storedName.substr(separator + 1);
}

QString NoDataText(const QString& name, std::int32_t dataSize) {
  return dataSize < 0 ? AttachedFiles::tr(
                            "У файла «%1» в статье нет данных: его не удалось прочитать, "
                            "когда его прикрепляли.")
                            .arg(name)
                      : AttachedFiles::tr("Файл «%1» пуст: в статье нет его данных.").arg(name);
}

// What a worker found and wrote for one entry.
struct Extraction {
  std::optional<package::EntryHeader> entry;
  package::EntryOutcome outcome;
};

}  // namespace

AttachedFiles::AttachedFiles(table::CurrentArticle& article, ui::DBMemo& list, QWidget& window,
                             std::function<bool()> editMode)
    : QObject(&window),
      article_(article),
      list_(list),
      window_(window),
      editMode_(std::move(editMode)) {
  list_.installEventFilter(this);
  list_.viewport()->installEventFilter(this);
  list_.setContextMenuPolicy(Qt::CustomContextMenu);
  connect(&list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
    ui::RunGuarded([&] {
      const auto line = LineAt(list_.viewport()->mapFrom(&list_, point));
      if (!line) return;
      const std::unique_ptr<QMenu> menu = MenuFor(*line);
      menu->exec(list_.mapToGlobal(point));
    });
  });
}

AttachedFiles::~AttachedFiles() = default;

int AttachedFiles::LineCount() const {
  return list_.LineCount();
}

QString AttachedFiles::LineText(int line) const {
  return list_.document()->findBlockByNumber(line).text();
}

std::optional<int> AttachedFiles::LineAt(const QPoint& point) const {
  const QTextBlock block = list_.cursorForPosition(point).block();
  QTextCursor end(block);
  end.movePosition(QTextCursor::EndOfBlock);
  const int line = block.blockNumber();
  // Below the last name the cursor still lands on it; that is no line.
  if (line < 0 || line >= LineCount() || point.y() > list_.cursorRect(end).bottom()) {
    return std::nullopt;
  }
  return line;
}

std::unique_ptr<QMenu> AttachedFiles::MenuFor(int line) {
  auto menu = std::make_unique<QMenu>(&list_);
  menu->setObjectName("AttachedFilesMenu");
  QAction* open = menu->addAction(tr("Открыть"));
  menu->setDefaultAction(open);
  connect(open, &QAction::triggered, this, ui::Guarded([this, line] { Open(line); }));
  QAction* save = menu->addAction(tr("Сохранить как…"));
  connect(save, &QAction::triggered, this, ui::Guarded([this, line] { SaveAs(line); }));
  return menu;
}

std::optional<std::filesystem::path> AttachedFiles::Extract(int line,
                                                            const std::filesystem::path& folder,
                                                            const std::string& fileName) {
  ui::WorkDialog work(&window_, tr("Файл «%1»").arg(LineText(line)));
  Extraction extraction;
  const auto opener = article_.PackageOpener();
  try {
    ui::RunInBackground(work, [&](work::Progress& progress) {
      const std::unique_ptr<package::ByteSource> package = opener();
      extraction.entry = package::FindEntry(*package, static_cast<std::size_t>(line));
      if (!extraction.entry || !extraction.entry->HasData()) return;
      progress.SetByteTotal(extraction.entry->data.size);
      package::EntryWriter writer(folder.string());
      writer.SetProgress(&progress);
      extraction.outcome = writer.CopyEntryFile(
          fileName.empty() ? FileNameOf(extraction.entry->storedName) : fileName,
          extraction.entry->data);
    });
  } catch (const work::WorkCancelled&) {
    return std::nullopt;
  }
  const QString name = LineText(line);
  if (!extraction.entry) {
    ui::CurrentPrompts().Error(
        tr("Файла «%1» в пакете статьи нет: пакет короче списка или повреждён.").arg(name));
    return std::nullopt;
  }
  if (!extraction.entry->HasData()) {
    ui::CurrentPrompts().Message(NoDataText(name, extraction.entry->dataSize));
    return std::nullopt;
  }
  const std::string written =
      fileName.empty() ? FileNameOf(extraction.entry->storedName) : fileName;
  if (const auto why = package::EntryReportLine(written, extraction.outcome)) {
    ui::CurrentPrompts().Error(Shown(*why));
    return std::nullopt;
  }
  return folder / written;
}

void AttachedFiles::Open(int line) {
  if (line < 0 || line >= LineCount()) return;
  const auto copy = Extract(line, copies_.NewFolder(), {});
  if (!copy) return;
  // A copy opened for reading cannot be changed by mistake and taken for the article's file.
  if (!editMode_()) ::chmod(copy->c_str(), 0400);
  const QString path = QFile::decodeName(QByteArray::fromStdString(copy->string()));
  if (!ui::CurrentPrompts().OpenWithApplication(path)) {
    ui::CurrentPrompts().Error(
        tr("Не нашлось программы, которая открывает файл «%1».").arg(LineText(line)));
  }
}

void AttachedFiles::SaveAs(int line) {
  if (line < 0 || line >= LineCount()) return;
  const auto chosen = ui::CurrentPrompts().ChooseSaveFile(LineText(line));
  if (!chosen) return;
  const std::filesystem::path target(Native(*chosen));
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 &&
      !ui::CurrentPrompts().Confirm(tr("Файл «%1» уже есть.\n\nЗаменить его?").arg(*chosen))) {
    return;
  }
  // The folder is the user's own choice, links in its path included; below it the writer
  // follows none.
  const std::unique_ptr<char, decltype(&::free)> folder(
      ::realpath(target.parent_path().c_str(), nullptr), &::free);
  if (!folder) {
    ui::CurrentPrompts().Error(
        tr("Папки «%1» нет.")
            .arg(QFile::decodeName(QByteArray::fromStdString(target.parent_path().string()))));
    return;
  }
  Extract(line, folder.get(), target.filename().string());
}

QString AttachedFiles::ToolTip(int line) const {
  const std::unique_ptr<package::ByteSource> package = article_.OpenPackage();
  const auto entry = package::FindEntry(*package, static_cast<std::size_t>(line));
  if (!entry) return tr("Файла нет в пакете статьи");
  const QString where = tr("В пакете: %1").arg(Shown(entry->storedName));
  if (!entry->HasData()) return where + u'\n' + NoDataText(LineText(line), entry->dataSize);
  return where + u'\n' +
         tr("Размер: %1").arg(text::HumanSize(static_cast<std::uint64_t>(entry->data.size)));
}

bool AttachedFiles::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_.viewport() && event->type() == QEvent::MouseButtonDblClick) {
    const auto* click = static_cast<QMouseEvent*>(event);
    if (const auto line = LineAt(click->position().toPoint())) {
      ui::RunGuarded([&] { Open(*line); });
      return true;
    }
  }
  if (watched == list_.viewport() && event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    if (const auto line = LineAt(help->pos())) {
      QString tip;
      ui::RunGuarded([&] { tip = ToolTip(*line); });
      QToolTip::showText(help->globalPos(), tip, &list_);
    } else {
      QToolTip::hideText();
    }
    return true;
  }
  if (watched == &list_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      const int line = list_.textCursor().blockNumber();
      ui::RunGuarded([&] { Open(line); });
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace velmora::catalogue
