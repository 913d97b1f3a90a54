#include "attach/TForm3.h"

#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "package/FilePackage.h"
#include "package/PackageFile.h"
#include "package/Sources.h"
#include "platform/text/Sizes.h"
#include "platform/ui/Background.h"
#include "platform/ui/Colors.h"
#include "platform/ui/Guarded.h"
#include "platform/ui/Prompts.h"
#include "platform/ui/WorkDialog.h"
#include "table/CurrentArticle.h"
#include "table/PendingPackage.h"

using velmora::ui::Guarded;
using velmora::ui::Named;

namespace {

// Each source line carries the path's raw bytes under this role, because the visible text may not
// convert back to the same bytes.
constexpr int SourceRole = Qt::UserRole;

// For display only: a file name that isn't valid in the system's encoding can lose bytes here, so
// paths are not read back from this text while the raw bytes are at hand.
QString Shown(const std::string& bytes) {
  return QFile::decodeName(QByteArray::fromStdString(bytes));
}

QStringList ShownAll(const std::vector<std::string>& texts) {
  QStringList shown;
  shown.reserve(static_cast<qsizetype>(texts.size()));
  for (const std::string& text : texts) shown.append(Shown(text));
  return shown;
}

QString LeftOutLine(const std::string& path) {
  return TForm3::tr("Не войдёт в пакет (файл открытого каталога): %1").arg(Shown(path));
}

QString TooLargeText(const std::string& path) {
  return TForm3::tr(
             "Файл %1 нельзя прикрепить: его размер 2 ГБ или больше, а в пакете размер файла "
             "записывается числом, которое больше не вмещает.")
      .arg(Shown(path));
}

}  // namespace

TForm3::TForm3(velmora::table::CurrentArticle& article, QWidget* parent)
    : QDialog(parent),
      Label1(Named(new QLabel(tr("Список загружаемых фалов"), this), "Label1")),
      Button1(Named(new QPushButton(tr("Добавить файл(ы)"), this), "Button1")),
      Button2(Named(new QPushButton(tr("Добавить директорию"), this), "Button2")),
      Button5(Named(new QPushButton(tr("Удалить"), this), "Button5")),
      ListBox1(Named(new QListWidget(this), "ListBox1")),
      Label2(Named(new QLabel(tr("Будет храниться пакет в базе вот так"), this), "Label2")),
      ListBox2(Named(new QListWidget(this), "ListBox2")),
      Label3(Named(new QLabel(tr("Всего: "), this), "Label3")),
      Label4(Named(new QLabel(QStringLiteral("0"), this), "Label4")),
      Label5(Named(new QLabel(this), "Label5")),
      ProgressBar1(Named(new velmora::attach::ProgressBar(this), "ProgressBar1")),
      Button3(Named(new QPushButton(tr("Готово"), this), "Button3")),
      Button4(Named(new QPushButton(tr("Отмена"), this), "Button4")),
      Button6(Named(new QPushButton(QStringLiteral("Go"), this), "Button6")),
      article_(article) {
  setObjectName("Form3");
  setWindowTitle(tr("Засунуть В базу"));
  setModal(true);
  BuildLayout();
  ConnectHandlers();
  Form4_ = std::make_unique<TForm4>();
}

TForm3::~TForm3() = default;

void TForm3::BuildLayout() {
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  ListBox1->setFont(fixed);
  ListBox1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // The list receives its key events itself, so the dialog sees the Delete key only through this
  // filter.
  ListBox1->installEventFilter(this);
  ListBox2->setFont(fixed);
  ListBox2->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListBox2->setFixedHeight(140);
  velmora::ui::SetControlColor(ListBox2, velmora::ui::ButtonFaceColor());
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  // The button stays hidden, but its handler is the rebuild step that the other handlers call
  // directly.
  Button6->setVisible(false);

  auto* adding = new QHBoxLayout;
  adding->addWidget(Button1);
  adding->addWidget(Button2);
  adding->addWidget(Button5);
  adding->addStretch();

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(Label3);
  bottom->addWidget(Label4);
  bottom->addWidget(Label5);
  bottom->addWidget(ProgressBar1, 1);
  bottom->addWidget(Button3);
  bottom->addWidget(Button4);
  bottom->addWidget(Button6);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label1);
  layout->addLayout(adding);
  layout->addWidget(ListBox1, 1);
  layout->addWidget(Label2);
  layout->addWidget(ListBox2);
  layout->addLayout(bottom);
  resize(velmora::ui::FitOnScreen(*this, QSize(560, 480)));
}

void TForm3::ConnectHandlers() {
  // Qt doesn't support exceptions that leave a slot, so handlers are connected through Guarded,
  // just as the key handler goes through RunGuarded. A new button needs the same.
  connect(Button1, &QPushButton::clicked, this, Guarded([this] { Button1Click(); }));
  connect(Button2, &QPushButton::clicked, this, Guarded([this] { Button2Click(); }));
  connect(Button5, &QPushButton::clicked, this, Guarded([this] { Button5Click(); }));
  connect(Button6, &QPushButton::clicked, this, Guarded([this] { Button6Click(); }));
  connect(Button3, &QPushButton::clicked, this, Guarded([this] { Button3Click(); }));
  connect(Button4, &QPushButton::clicked, this, Guarded([this] { Button4Click(); }));
}

bool TForm3::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ListBox1 && event->type() == QEvent::KeyRelease) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // A held key repeats its release; the key is let go only once.
    if (!key->isAutoRepeat()) {
      velmora::ui::RunGuarded([&] { ListBox1KeyUp(key->key(), key->modifiers()); });
    }
  }
  // The event is passed on in either case, so the list's own key handling keeps working.
  return QDialog::eventFilter(watched, event);
}

void TForm3::showEvent(QShowEvent* event) {
  centring_.OnShow(*this);
  QDialog::showEvent(event);
}

std::vector<std::string> TForm3::Sources() const {
  std::vector<std::string> sources;
  sources.reserve(static_cast<std::size_t>(ListBox1->count()));
  for (int row = 0; row < ListBox1->count(); ++row) {
    const QListWidgetItem* item = ListBox1->item(row);
    const QVariant bytes = item->data(SourceRole);
    // Lines put in as plain text carry no bytes under SourceRole; for them the visible text is
    // encoded as a file name.
    sources.push_back(bytes.isValid() ? bytes.toByteArray().toStdString()
                                      : QFile::encodeName(item->text()).toStdString());
  }
  return sources;
}

void TForm3::AddSources(const std::vector<std::string>& sources) {
  // Joins old and new sources in byte order, so the order doesn't depend on the language or on how
  // the paths are displayed.
  std::vector<std::string> all = Sources();
  all.insert(all.end(), sources.begin(), sources.end());
  // Sorting alone: equal sources stay until the rebuild removes them.
  std::stable_sort(all.begin(), all.end());
  ShowSources(all);
}

void TForm3::ShowSources(const std::vector<std::string>& sources) {
  // Clearing deletes the items with their stored bytes, so callers have to read Sources() into a
  // vector first.
  ListBox1->clear();
  for (const std::string& source : sources) {
    // Giving the list as parent appends the item to it; there is no separate add call.
    auto* item = new QListWidgetItem(Shown(source), ListBox1);
    item->setData(SourceRole, QByteArray::fromStdString(source));
  }
}

void TForm3::ShowPreview(const velmora::package::PackageEntries& entries) {
  // A copy, because RenameDuplicates works in place and entries is still needed below as it was
  // collected.
  std::vector<std::string> names = entries.storedNames;
  velmora::package::RenameDuplicates(names);
  ListBox2->addItems(ShownAll(names));
  for (const std::string& path : entries.leftOut) {
    auto* line = new QListWidgetItem(LeftOutLine(path), ListBox2);
    // Without flags the line can't be selected and looks disabled, which sets it apart from files
    // that go into the package. It isn't counted in Label4 either.
    line->setFlags(Qt::NoItemFlags);
  }
  Label4->setText(QString::number(names.size()));
  // The size is calculated from the collected entries, so it can be shown before any package is
  // written.
  const velmora::package::PackageMeasure measure = velmora::package::MeasureEntries(entries);
  Label5->setText(QStringLiteral("(%1)").arg(velmora::text::HumanSize(measure.packageBytes)));
}

// Scans only the sources about to be added. A single file that is too large, even deep inside a
// directory, refuses the whole selection, and the message names that file.
bool TForm3::Admissible(const std::vector<std::string>& sources) {
  const velmora::package::PackageEntries entries =
      velmora::package::CollectEntries(sources, *ProgressBar1, article_.CatalogueFiles());
  if (const auto tooLarge = velmora::package::MeasureEntries(entries).tooLarge) {
    velmora::ui::CurrentPrompts().Message(TooLargeText(*tooLarge));
    return false;
  }
  return true;
}

void TForm3::Button1Click() {
  const QStringList files = velmora::ui::CurrentPrompts().ChooseFiles();
  // A cancelled file dialog gives an empty list and leaves both lists as they are.
  if (files.isEmpty()) return;
  std::vector<std::string> sources;
  for (const QString& file : files) sources.push_back(QFile::encodeName(file).toStdString());
  if (Admissible(sources)) AddSources(sources);
  // Runs after a refusal too, so the preview always matches the sources that are in the list.
  Button6Click();
}

void TForm3::Button2Click() {
  // An empty result means no directory was chosen; the check then stops before the scan.
  if (const auto directory = Form4_->Execute(); directory && Admissible({*directory})) {
    AddSources({*directory});
  }
  Button6Click();
}

void TForm3::Button5Click() {
  // selectedItems() returns a list of its own, so deleting in the loop is fine, and deleting an
  // item also takes it out of ListBox1.
  for (QListWidgetItem* item : ListBox1->selectedItems()) delete item;
  Button6Click();
}

void TForm3::ListBox1KeyUp(int key, Qt::KeyboardModifiers) {
  if (key == Qt::Key_Delete) Button5Click();
}

void TForm3::Button6Click() {
  // The old preview is emptied before the scan, so if the scan throws, no outdated names or sizes
  // remain on screen.
  ListBox2->clear();
  Label4->setText(QStringLiteral("0"));
  Label5->clear();
  ListBox1->clearSelection();
  // This is where duplicates go: a file added twice stands in the list twice after AddSources and
  // once after this.
  const std::vector<std::string> sources = velmora::package::SortedUniqueSources(Sources());
  ShowSources(sources);
  ShowPreview(velmora::package::CollectEntries(sources, *ProgressBar1, article_.CatalogueFiles()));
}

QString TForm3::ConfirmationText() const {
  return tr("Вы уверены что хотите заменить файлы уже прикрепленные к этой статье [%1) %1] ???")
      .arg(article_.Title());
}

void TForm3::Button3Click() {
  if (article_.NameCount() > 0 && !velmora::ui::CurrentPrompts().Confirm(ConfirmationText())) {
    return;
  }
  velmora::ui::WorkDialog work(this, windowTitle());
  const std::vector<std::string> sources = velmora::package::SortedUniqueSources(Sources());
  const velmora::package::LeftOutFiles leftOut = article_.CatalogueFiles();
  std::shared_ptr<velmora::table::PendingPackage> package = article_.NewPendingPackage();
  velmora::package::PackageEntries entries;
  try {
    velmora::ui::RunInBackground(work, [&](velmora::work::Progress& progress) {
      // The trees are scanned again; the names are taken from this same scan, so that line i of
      // the name list and entry i of the package always describe the same file.
      entries = velmora::package::CollectEntries(sources, progress, leftOut);
      velmora::package::WriteFilePackage(package->Fd(), entries.storedNames, entries.sourcePaths,
                                         &progress);
      package->Settle(&progress);
    });
  } catch (const velmora::work::WorkCancelled&) {
    return;
  }
  std::vector<std::string> names = entries.storedNames;
  velmora::package::RenameDuplicates(names);

  // Nothing of the article changes until the package is written whole.
  article_.ReplacePackage(std::move(package));
  article_.ReplaceNames(ShownAll(names));
  accept();
}

void TForm3::Button4Click() {
  // The sources exist only in this dialog until Button3Click, so there is nothing in the article
  // to undo.
  reject();
}
