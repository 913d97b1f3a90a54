/*
 * Lets the user open, save, drag out, add and remove the files attached to an article, which lie
 * in one package beside a list of their names. The event filter and the menu turn input into a
 * line number, and that number is also the entry's position in the package. Extract reads an entry
 * and Revise writes a changed package, both on a background thread behind a dialog. A copy opened
 * in edit mode is watched, and a change saved to it is offered back to the article; `busy_` holds
 * such questions off while other work runs.
 */
#include "article/AttachedFiles.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolTip>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "package/EntryWriter.h"
#include "package/FilePackage.h"
#include "package/Sources.h"
#include "platform/text/Sizes.h"
#include "platform/ui/Background.h"
#include "platform/ui/DBControls.h"
#include "platform/ui/Guarded.h"
#include "platform/ui/Prompts.h"
#include "platform/ui/WorkDialog.h"
#include "table/CurrentArticle.h"
#include "table/PackageAppend.h"
#include "table/PendingPackage.h"

namespace velmora::catalogue {
namespace {

QString Shown(const std::string& bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Paths go to the system in the encoding of its file names, which need not be the UTF-8 that Shown
// expects of stored names.
std::string Native(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

// The last component of a stored name, split as the save dialog splits it.
std::string FileNameOf(const std::string& storedName) {
  // Both kinds of slash count, so `docs\a.txt` and `docs/a.txt` both give `a.txt`. This also keeps
  // the folders of a stored name out of the path that Extract writes to.
  const std::size_t separator = storedName.find_last_of("\\/");
  return separator == std::string::npos ? storedName : storedName.substr(separator + 1);
}

QString NoDataText(const QString& name, std::int32_t dataSize) {
  // A negative size marks a file that could not be read when it was attached; otherwise the file
  // was simply empty. Callers come here only for entries without data.
  return dataSize < 0 ? AttachedFiles::tr(
                            "У файла «%1» в статье нет данных: его не удалось прочитать, "
                            "когда его прикрепляли.")
                            .arg(name)
                      : AttachedFiles::tr("Файл «%1» пуст: в статье нет его данных.").arg(name);
}

QStringList ShownAll(const std::vector<std::string>& texts) {
  QStringList shown;
  for (const std::string& text : texts) shown.append(Shown(text));
  return shown;
}

// The entries of the package as it is, the new package's first entries.
std::vector<package::RevisedEntry> KeptAll(const std::vector<package::EntryHeader>& current) {
  std::vector<package::RevisedEntry> kept;
  kept.reserve(current.size());
  // A kept entry is a pointer into `current`, so those headers must stay in place until the new
  // package is written. The two empty fields are the stored name and the source path, which only
  // new or replaced entries fill.
  for (const package::EntryHeader& entry : current) kept.push_back({&entry, {}, {}});
  return kept;
}

// The entries of the package as it is. Those of a package that grows in place are counted by its
// FileCount, and only the added ones are walked: walking them all would read every part, at a
// cost that follows the package. `added` then holds what the added entries are read from.
package::EntryHeaders CurrentHeaders(package::ByteSource& current,
                                     const std::optional<table::PackageBase>& base,
                                     std::unique_ptr<package::ByteSource>& added) {
  package::EntryHeaders headers;
  // Without a base the package is walked from its start. An empty one is not parsed at all and
  // gives no entries.
  if (!base) {
    if (current.Size() > 0) headers = package::ReadEntryHeaders(current);
    return headers;
  }
  added = table::AddedEntriesOf(current, *base);
  if (!added) {
    // Reported as damage so that Revise refuses the package instead of adding to it.
    headers.end = package::PackageEnd::Damaged;
    return headers;
  }
  headers = package::ReadEntryHeaders(*added);
  // Blank headers hold the places of the entries not walked, so positions and the total still
  // match the list: a base of 3 with 2 added files gives 5 entries for 5 lines. They carry no name
  // or data, so a plan may count them but not read them.
  headers.entries.insert(headers.entries.begin(), static_cast<std::size_t>(base->count),
                         package::EntryHeader{});
  return headers;
}

// Sets a flag for its life.
class FlagHeld {
 public:
  // Remembers the former value instead of clearing the flag at the end. AskToPutBack holds `busy_`
  // and calls Revise, which holds it again; the inner end must leave it set for the outer one.
  explicit FlagHeld(bool& flag) : flag_(flag), was_(std::exchange(flag, true)) {}
  ~FlagHeld() { flag_ = was_; }
  FlagHeld(const FlagHeld&) = delete;
  FlagHeld& operator=(const FlagHeld&) = delete;

 private:
  bool& flag_;
  bool was_;
};

// What a worker found and wrote for one entry.
struct Extraction {
  // Empty when the package has no entry at the line's position.
  std::optional<package::EntryHeader> entry;
  package::EntryOutcome outcome;
};

}  // namespace

AttachedFiles::AttachedFiles(table::CurrentArticle& article, ui::DBMemo& list, QWidget& window,
                             std::function<bool()> editMode)
    : QObject(&window),
      article_(article),
      list_(list),
      viewport_(list.viewport()),
      window_(window),
      editMode_(std::move(editMode)) {
  // Keys reach the list itself while mouse and tooltip events reach its viewport, and drops are
  // taken anywhere on the window, so all three are filtered.
  list_.installEventFilter(this);
  list_.viewport()->installEventFilter(this);
  window_.installEventFilter(this);
  window_.setAcceptDrops(true);
  list_.setContextMenuPolicy(Qt::CustomContextMenu);
  connect(&list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
    ui::RunGuarded([&] {
      // The signal gives a point in the list's coordinates, while LineAt counts in those of the
      // viewport.
      const std::unique_ptr<QMenu> menu = MenuFor(LineAt(list_.viewport()->mapFrom(&list_, point)));
      // The menu is empty beside the names outside edit mode, and then none is shown. exec returns
      // once the menu is closed, so the pointer may delete it afterwards.
      if (!menu->isEmpty()) menu->exec(list_.mapToGlobal(point));
    });
  });
  // An application that saves by rename replaces the file: its folder tells.
  connect(&watcher_, &QFileSystemWatcher::fileChanged, this,
          ui::Guarded([this] { CheckCopies(); }));
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this,
          ui::Guarded([this] { CheckCopies(); }));
}

// The tooltip thread is a jthread member and is joined as it is destroyed. Members go before the
// QObject base, so the thread can still post to this object, and the base then drops calls not yet
// delivered.
AttachedFiles::~AttachedFiles() = default;

int AttachedFiles::LineCount() const {
  return list_.LineCount();
}

QString AttachedFiles::LineText(int line) const {
  return list_.document()->findBlockByNumber(line).text();
}

// `point` is in the viewport's coordinates. The result is a line the pointer is really on, or
// nothing.
std::optional<int> AttachedFiles::LineAt(const QPoint& point) const {
  // cursorForPosition gives the nearest place in the text even for a point outside it, hence the
  // checks that follow.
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

std::unique_ptr<QMenu> AttachedFiles::MenuFor(std::optional<int> line) {
  auto menu = std::make_unique<QMenu>(&list_);
  menu->setObjectName("AttachedFilesMenu");
  if (line) {
    QAction* open = menu->addAction(tr("Открыть"));
    menu->setDefaultAction(open);
    // The line number is copied into the action, because `line` is gone by the time the action is
    // triggered.
    connect(open, &QAction::triggered, this, ui::Guarded([this, at = *line] { Open(at); }));
    QAction* save = menu->addAction(tr("Сохранить как…"));
    connect(save, &QAction::triggered, this, ui::Guarded([this, at = *line] { SaveAs(at); }));
  }
  // Outside edit mode the menu ends here, with only the actions that leave the article as it is.
  if (!editMode_()) return menu;
  if (line) {
    QAction* remove = menu->addAction(tr("Убрать из статьи"));
    connect(remove, &QAction::triggered, this, ui::Guarded([this, at = *line] { Remove(at); }));
    menu->addSeparator();
  }
  QAction* add = menu->addAction(tr("Добавить файлы…"));
  connect(add, &QAction::triggered, this, ui::Guarded([this] { AddChosen(); }));
  return menu;
}

// Writes the file of one line into `folder` and gives its path, or nothing once the user has been
// told why or has cancelled. An empty `fileName` means the last part of the stored name.
std::optional<std::filesystem::path> AttachedFiles::Extract(int line,
                                                            const std::filesystem::path& folder,
                                                            const std::string& fileName) {
  // A save seen meanwhile asks once this work is over, not in its middle.
  const FlagHeld busy(busy_);
  ui::WorkDialog work(&window_, tr("Файл «%1»").arg(LineText(line)));
  Extraction extraction;
  // Taken on the interface thread; the worker then opens the package through it without touching
  // `article_`.
  const auto opener = article_.PackageOpener();
  try {
    ui::RunInBackground(work, [&](work::Progress& progress) {
      const std::unique_ptr<package::ByteSource> package = opener();
      extraction.entry = package::FindEntry(*package, static_cast<std::size_t>(line));
      // Leaves `outcome` unset, so the code after the dialog has to look at the entry and its data
      // before it looks at the outcome.
      if (!extraction.entry || !extraction.entry->HasData()) return;
      progress.SetByteTotal(extraction.entry->data.size);
      package::EntryWriter writer(folder.string());
      writer.SetProgress(&progress);
      extraction.outcome = writer.CopyEntryFile(
          fileName.empty() ? FileNameOf(extraction.entry->storedName) : fileName,
          extraction.entry->data);
    });
  } catch (const work::WorkCancelled&) {
    // The user stopped the work, so there is nothing to tell.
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
  // A line of text here means the entry was not written as it should be; no text means success.
  if (const auto why = package::EntryReportLine(written, extraction.outcome)) {
    ui::CurrentPrompts().Error(Shown(*why));
    return std::nullopt;
  }
  return folder / written;
}

void AttachedFiles::Open(int line) {
  if (line < 0 || line >= LineCount()) return;
  // The empty name keeps the one stored in the package, so the application sees the file's own
  // name and ending.
  const auto copy = Extract(line, copies_.NewFolder(), {});
  if (!copy) return;
  // A copy opened for reading cannot be changed by mistake and taken for the article's file.
  if (!editMode_()) {
    ::chmod(copy->c_str(), 0400);
  } else {
    // Watched before the application starts: the stamp must be that of the untouched copy, or a
    // quick save would pass for the original.
    Watch(line, copy->string());
  }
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
  // lstat looks at the name itself, so a link that leads nowhere also counts as a file already
  // there and is asked about.
  if (::lstat(target.c_str(), &st) == 0 &&
      !ui::CurrentPrompts().Confirm(tr("Файл «%1» уже есть.\n\nЗаменить его?").arg(*chosen))) {
    return;
  }
  // The folder is the user's own choice, links in its path included; below it the writer
  // follows none.
  const std::unique_ptr<char, decltype(&::free)> folder(
      ::realpath(target.parent_path().c_str(), nullptr), &::free);
  // realpath gives null for a folder that does not exist or cannot be reached.
  if (!folder) {
    ui::CurrentPrompts().Error(
        tr("Папки «%1» нет.")
            .arg(QFile::decodeName(QByteArray::fromStdString(target.parent_path().string()))));
    return;
  }
  // Saved under the name the user chose, which may differ from the stored one.
  Extract(line, folder.get(), target.filename().string());
}

void AttachedFiles::ShowToolTip(int line, const QPoint& globalPos) {
  wantedTip_ = WantedTip{line, globalPos};
  if (!readingTip_) ReadToolTip(line);
}

void AttachedFiles::ReadToolTip(int line) {
  // Called only when no read is pending, so the former thread has already posted its answer and
  // the wait is short.
  if (tipReader_.joinable()) tipReader_.join();
  tipReader_ = std::jthread([this, line, opener = article_.PackageOpener()] {
    TipEntry read;
    try {
      const std::unique_ptr<package::ByteSource> package = opener();
      if (const auto entry = package::FindEntry(*package, static_cast<std::size_t>(line))) {
        read = {true, entry->storedName, entry->dataSize, entry->data.size};
      }
    } catch (const std::exception&) {
      // A package that cannot be read has no entry to tell of.
    }
    // The answer is queued to the interface thread, where the tooltip and the members it changes
    // belong. An unreadable package still gets here, as an entry not found; otherwise
    // `readingTip_` would stay set and no tooltip would come again.
    QMetaObject::invokeMethod(
        this, [this, line, read] { ui::RunGuarded([&] { ToolTipRead(line, read); }); },
        Qt::QueuedConnection);
  });
  // Setting this after the thread has started is in time: the answer waits in the event queue
  // until this call has returned.
  readingTip_ = true;
}

void AttachedFiles::ToolTipRead(int line, const TipEntry& entry) {
  // Cleared before the early returns, so that the next request can start a read. ReadToolTip sets
  // it again when another line is wanted.
  readingTip_ = false;
  // The pointer has left the list or the window was hidden in the meantime.
  if (!wantedTip_) return;
  if (wantedTip_->line != line) {
    ReadToolTip(wantedTip_->line);
    return;
  }
  const WantedTip wanted = *std::exchange(wantedTip_, std::nullopt);
  // The list may have become shorter during the read, so the line is checked again.
  if (line < LineCount()) QToolTip::showText(wanted.globalPos, ToolTipText(line, entry), &list_);
}

QString AttachedFiles::ToolTipText(int line, const TipEntry& entry) const {
  if (!entry.found) return tr("Файла нет в пакете статьи");
  const QString where = tr("В пакете: %1").arg(Shown(entry.storedName));
  if (entry.dataSize <= 0) return where + u'\n' + NoDataText(LineText(line), entry.dataSize);
  return where + u'\n' +
         tr("Размер: %1").arg(text::HumanSize(static_cast<std::uint64_t>(entry.size)));
}

// Builds the changed package on a worker and gives it to the article only once it is complete.
// False means the user cancelled; a package that does not fit its list throws. `plan` gets the
// present entries and returns those of the new package. It runs on the worker, so it must not
// touch widgets. Callers change the list of names themselves, and only after true.
bool AttachedFiles::Revise(const QString& caption, const Plan& plan, bool adds) {
  // Counted before the worker starts, which must not ask the widget.
  const int lines = LineCount();
  // Files added to a package in parts follow it: only they are written.
  const std::optional<table::PackageBase> base =
      adds ? article_.AppendBase() : std::optional<table::PackageBase>();
  ui::WorkDialog work(&window_, caption);
  const auto opener = article_.PackageOpener();
  // The new bytes go here and not into the article, so a cancel or an exception leaves the
  // article's package as it was.
  std::shared_ptr<table::PendingPackage> pending = article_.NewPendingPackage();
  // A save seen meanwhile waits for the end, when it is looked at anew.
  const FlagHeld busy(busy_);
  try {
    ui::RunInBackground(work, [&](work::Progress& progress) {
      const std::unique_ptr<package::ByteSource> current = opener();
      std::unique_ptr<package::ByteSource> addedBefore;
      const package::EntryHeaders headers = CurrentHeaders(*current, base, addedBefore);
      // Line i and entry i must stay one file; a package that disagrees with its list is left
      // as it is.
      if (headers.end != package::PackageEnd::Whole ||
          headers.entries.size() != static_cast<std::size_t>(lines)) {
        throw std::runtime_error(
            tr("Пакет статьи повреждён или не сходится со списком её файлов, поэтому файлы в нём "
               "не изменить. Прикрепите файлы заново кнопкой «Засунуть В базу».")
                .toStdString());
      }
      // The kept entries point into `headers`, and their data is read from `current` or
      // `addedBefore`; all three live until the writing below is done.
      const std::vector<package::RevisedEntry> revised = plan(headers.entries, progress);
      if (base) {
        package::WriteAddedEntries(pending->Fd(), revised, static_cast<std::size_t>(base->count),
                                   &progress);
        // The count covers the base entries too: 3 in the base and 2 added make 5.
        pending->AppendTo(*base, static_cast<std::int32_t>(revised.size()));
      } else {
        package::WriteRevisedPackage(pending->Fd(), revised, &progress);
      }
      pending->Settle(&progress);
    });
  } catch (const work::WorkCancelled&) {
    return false;
  }
  // Back on the interface thread, with the worker finished.
  article_.ReplacePackage(std::move(pending));
  return true;
}

void AttachedFiles::Add(const std::vector<std::string>& sources) {
  if (!editMode_() || sources.empty()) return;
  const std::vector<std::string> unique = package::SortedUniqueSources(sources);
  // Fetched here because the plan runs on the worker; CollectEntries gets it as the files to leave
  // out.
  const package::LeftOutFiles leftOut = article_.CatalogueFiles();
  std::vector<std::string> added;
  const auto plan = [&](const auto& current, auto& progress) {
    package::PackageEntries entries = package::CollectEntries(unique, progress, leftOut);
    // New entries follow all the present ones, in the same order as the names put into the list
    // below.
    std::vector<package::RevisedEntry> revised = KeptAll(current);
    for (std::size_t i = 0; i < entries.storedNames.size(); ++i) {
      revised.push_back({nullptr, entries.storedNames[i], std::move(entries.sourcePaths[i])});
    }
    // The names are handed out for the list once the loop has copied them into the entries. They
    // are read only after Revise returns true.
    added = std::move(entries.storedNames);
    return revised;
  };
  if (!Revise(tr("Добавление файлов"), plan, true)) return;
  std::vector<std::string> names;
  // The present lines come first and the added names after them, so line i still belongs to entry
  // i. Making the names distinct changes only the list; the entries were written with their stored
  // names.
  for (int line = 0; line < LineCount(); ++line) names.push_back(Native(LineText(line)));
  names.insert(names.end(), added.begin(), added.end());
  package::RenameDuplicates(names);
  article_.ReplaceNames(ShownAll(names));
}

void AttachedFiles::AddChosen() {
  std::vector<std::string> sources;
  for (const QString& file : ui::CurrentPrompts().ChooseFiles()) sources.push_back(Native(file));
  // Nothing chosen gives an empty vector, which Add passes over.
  Add(sources);
}

void AttachedFiles::Remove(int line) {
  if (!editMode_() || line < 0 || line >= LineCount()) return;
  const QString name = LineText(line);
  if (!ui::CurrentPrompts().Confirm(tr("Убрать файл «%1» из статьи?").arg(name))) return;
  const auto at = static_cast<std::size_t>(line);
  const bool done = Revise(tr("Файл «%1»").arg(name), [at](const auto& current, auto&) {
    std::vector<package::RevisedEntry> revised = KeptAll(current);
    // Leaving the entry out of the plan is all the removal takes: the package is written anew from
    // what remains.
    revised.erase(revised.begin() + static_cast<std::ptrdiff_t>(at));
    return revised;
  });
  if (!done) return;
  QStringList names;
  for (int other = 0; other < LineCount(); ++other) {
    if (other != line) names.append(LineText(other));
  }
  article_.ReplaceNames(names);
  // Copies of later lines moved up with them; the removed one is no file of the article now.
  std::erase_if(watched_, [line](const WatchedCopy& copy) { return copy.line == line; });
  for (WatchedCopy& copy : watched_) {
    if (copy.line > line) --copy.line;
  }
}

AttachedFiles::WatchedCopy::Stamp AttachedFiles::StampOf(const std::string& path) {
  struct stat st {};
  // A file that is not there gives the default stamp and no error, since it may be missing for a
  // moment during a save.
  if (::stat(path.c_str(), &st) != 0) return {};
  // The inode tells a file replaced by rename even at the same size. The time is in nanoseconds, 5
  // s and 20 ns giving 5000000020, so saves within one second differ too.
  return {static_cast<std::uint64_t>(st.st_ino), static_cast<std::int64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

void AttachedFiles::Watch(int line, const std::string& path) {
  watched_.push_back({line, path, StampOf(path)});
  const QString file = QFile::decodeName(QByteArray::fromStdString(path));
  watcher_.addPath(file);
  watcher_.addPath(QFileInfo(file).path());
}

void AttachedFiles::CheckCopies() {
  // The copies belong to the article the window showed in edit mode, and to nothing after.
  if (!window_.isVisible() || !editMode_()) {
    // Hidden or out of edit mode, a changed copy must not be offered to whatever article comes
    // next.
    ForgetCopies();
    return;
  }
  // The stamps are left as they were, so the change is still seen at the next check.
  if (busy_) return;
  for (std::size_t i = 0; i < watched_.size(); ++i) {
    WatchedCopy& copy = watched_[i];
    const WatchedCopy::Stamp now = StampOf(copy.path);
    if (now.size < 0 || now == copy.stamp) continue;
    // A file replaced by rename is a new file to the watcher.
    const QString file = QFile::decodeName(QByteArray::fromStdString(copy.path));
    if (!watcher_.files().contains(file)) watcher_.addPath(file);
    // Renewed before the question, so a refusal or a cancelled write is not asked about again
    // until the next save.
    copy.stamp = now;
    AskToPutBack(copy);
    // One copy at a time: the question may change `watched_` and end the life of `copy`.
    // AskToPutBack calls this method again for the others.
    return;
  }
}

void AttachedFiles::AskToPutBack(const WatchedCopy& copy) {
  // Copied out first, because `copy` lies in `watched_`, which may change while the question is
  // open.
  const int line = copy.line;
  const std::string path = copy.path;
  const QString name = LineText(line);
  {
    // The block ends before the last call below; with the flag still held, CheckCopies would
    // return at once.
    const FlagHeld busy(busy_);
    const bool wanted = ui::CurrentPrompts().Confirm(
        tr("Файл «%1» изменён в своей программе.\n\nПоложить изменённый файл в статью вместо "
           "прежнего?")
            .arg(name));
    if (wanted) {
      Revise(tr("Файл «%1»").arg(name), [line, &path](const auto& current, auto&) {
        std::vector<package::RevisedEntry> revised = KeptAll(current);
        auto& replaced = revised[static_cast<std::size_t>(line)];
        // The entry keeps its stored name and place and takes its data from the edited copy. The
        // list of names therefore needs no change.
        replaced = {nullptr, replaced.kept->storedName, path};
        return revised;
      });
    }
  }
  // A save made while the question was open asks in its turn.
  CheckCopies();
}

void AttachedFiles::ForgetCopies() {
  watched_.clear();
  const QStringList paths = watcher_.files() + watcher_.directories();
  // Qt warns about an empty list of paths, hence the check.
  if (!paths.isEmpty()) watcher_.removePaths(paths);
}

std::unique_ptr<QMimeData> AttachedFiles::DragData(int line) {
  if (line < 0 || line >= LineCount()) return nullptr;
  // The whole file is written before the drag begins, because the receiver gets a path to a real
  // file. Such a copy is not watched, so changes to it are not offered back.
  const auto copy = Extract(line, copies_.NewFolder(), {});
  if (!copy) return nullptr;
  auto data = std::make_unique<QMimeData>();
  data->setUrls(
      {QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(copy->string())))});
  return data;
}

void AttachedFiles::StartDrag(int line) {
  std::unique_ptr<QMimeData> data = DragData(line);
  if (!data) return;
  auto* drag = new QDrag(&list_);
  // The drag takes ownership of the data, so the pointer lets go of it.
  drag->setMimeData(data.release());
  drag->exec(Qt::CopyAction);
  drag->deleteLater();
}

void AttachedFiles::AcceptDrag(QDropEvent& event) const {
  const QMimeData* data = event.mimeData();
  // One address that is not a local file refuses the whole drop, since Add works with paths.
  const bool files =
      data != nullptr && data->hasUrls() && std::ranges::all_of(data->urls(), &QUrl::isLocalFile);
  if (files && editMode_()) {
    // Always a copy: a source that was told its files had moved might delete them.
    event.setDropAction(Qt::CopyAction);
    event.accept();
  } else {
    event.ignore();
  }
}

bool AttachedFiles::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &window_) {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove:
        // Enter and move events derive from QDropEvent, so one check serves all three. It is
        // handled even when refused, which keeps the window's own handling out.
        AcceptDrag(*static_cast<QDropEvent*>(event));
        return true;
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        AcceptDrag(*drop);
        if (!drop->isAccepted()) return true;
        std::vector<std::string> sources;
        for (const QUrl& url : drop->mimeData()->urls()) {
          const QFileInfo info(url.toLocalFile());
          // A folder source ends in '/', as the attach dialog keeps it.
          sources.push_back(Native(info.absoluteFilePath()) + (info.isDir() ? "/" : ""));
        }
        // Exceptions must not pass through Qt's event loop, so the actions started from this
        // filter run guarded.
        ui::RunGuarded([&] { Add(sources); });
        return true;
      }
      case QEvent::Hide:
        ForgetCopies();
        wantedTip_.reset();
        break;
      default:
        break;
    }
  }
  if (watched == viewport_ && event->type() == QEvent::MouseButtonPress) {
    const auto* press = static_cast<QMouseEvent*>(event);
    // Each press starts anew, and only a left press on a name can become a drag. The event goes on
    // to the list, which still places its cursor.
    pressedAt_.reset();
    if (press->button() == Qt::LeftButton && LineAt(press->position().toPoint())) {
      pressedAt_ = press->position().toPoint();
    }
  }
  if (watched == viewport_ && event->type() == QEvent::MouseButtonRelease) {
    pressedAt_.reset();
  }
  if (watched == viewport_ && event->type() == QEvent::MouseMove && pressedAt_) {
    const auto* move = static_cast<QMouseEvent*>(event);
    // The distance is the sum of both directions: 6 across and 5 down make 11. Shorter moves stay
    // ordinary clicks.
    if ((move->buttons() & Qt::LeftButton) &&
        (move->position().toPoint() - *pressedAt_).manhattanLength() >=
            QApplication::startDragDistance()) {
      // The file dragged is the one under the press, not the one the pointer has reached since.
      const auto line = LineAt(*pressedAt_);
      // Forgotten before the drag starts, because the drag may swallow the release and the next
      // move would begin another one.
      pressedAt_.reset();
      if (line) ui::RunGuarded([&] { StartDrag(*line); });
      return true;
    }
  }
  if (watched == viewport_ && event->type() == QEvent::MouseButtonDblClick) {
    const auto* click = static_cast<QMouseEvent*>(event);
    if (const auto line = LineAt(click->position().toPoint())) {
      ui::RunGuarded([&] { Open(*line); });
      return true;
    }
  }
  if (watched == viewport_ && event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    if (const auto line = LineAt(help->pos())) {
      ui::RunGuarded([&] { ShowToolTip(*line, help->globalPos()); });
    } else {
      // An answer still on its way for an earlier line must not appear here.
      wantedTip_.reset();
      QToolTip::hideText();
    }
    return true;
  }
  if (watched == viewport_ && event->type() == QEvent::Leave) wantedTip_.reset();
  if (watched == &list_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      // The line of the text cursor is opened; Open itself turns down a number outside the list.
      const int line = list_.textCursor().blockNumber();
      ui::RunGuarded([&] { Open(line); });
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace velmora::catalogue
