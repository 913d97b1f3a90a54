/*
 * Lets the user choose a directory and saves the current article there. Button1Click gathers the
 * directory, title and text on the window's own thread, then runs the save in the background under
 * a work dialog. The result comes back through a local variable that is read once the run has
 * ended, and is shown as a message. The dialog is accepted only after a save whose package was not
 * empty.
 */
#include "save/TForm5.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <memory>
#include <string>
#include <vector>

#include "package/ReadAhead.h"
#include "platform/ui/Background.h"
#include "platform/ui/Guarded.h"
#include "platform/ui/Prompts.h"
#include "platform/ui/Widgets.h"
#include "platform/ui/WorkDialog.h"
#include "save/SaveArticle.h"
#include "table/CurrentArticle.h"

using velmora::ui::Named;

namespace {

// The last line gets its line break too: "a" and "b" give "a\nb\n", and an empty report gives
// empty text.
QString JoinReport(const std::vector<std::string>& report) {
  std::string text;
  for (const std::string& line : report) text += line + "\n";
  return QString::fromStdString(text);
}

}  // namespace

// The article is kept by reference and must outlive the dialog. Members are initialised in the
// order the header declares them, which also sets Qt's default tab order.
TForm5::TForm5(const velmora::table::CurrentArticle& article, QWidget* parent)
    : QDialog(parent),
      Button1(Named(new QPushButton(tr("Выбрать эту директорию"), this), "Button1")),
      Label1(Named(new QLabel(this), "Label1")),
      Button2(Named(new QPushButton(tr("Отмена"), this), "Button2")),
      DirectoryListBox1(Named(new velmora::ui::DirectoryListBox(this), "DirectoryListBox1")),
      DriveComboBox1(Named(new velmora::ui::DriveComboBox(this), "DriveComboBox1")),
      article_(article) {
  setObjectName("Form5");
  setWindowTitle(tr("Указать директорию"));
  BuildLayout();
  ConnectHandlers();
}

void TForm5::BuildLayout() {
  // The captions decide the width where the system font is wider than the designed one.
  Button1->setMinimumWidth(155);
  Button2->setMinimumWidth(75);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 11, 12);
  layout->addWidget(DriveComboBox1);
  // Only the list has a stretch factor, so it takes the height the other rows leave in the fixed
  // size.
  layout->addWidget(DirectoryListBox1, 1);
  layout->addWidget(Label1);
  layout->addLayout(buttons);

  DirectoryListBox1->SetDirLabel(Label1);
  DirectoryListBox1->SetDrive(DriveComboBox1);
  setFixedSize(590, 277);
}

void TForm5::ConnectHandlers() {
  using velmora::ui::Guarded;
  connect(Button1, &QPushButton::clicked, this, Guarded([this] { Button1Click(); }));
  connect(Button2, &QPushButton::clicked, this, Guarded([this] { Button2Click(); }));
}

void TForm5::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Every showing starts in the middle of the screen.
  velmora::ui::CentreOnScreen(*this);
}

void TForm5::Button1Click() {
  // Used here only for its size after the save; the background work opens a source of its own
  // through `open`.
  const std::unique_ptr<velmora::package::ByteSource> package = article_.OpenPackage();
  const auto open = article_.PackageOpener();
  const std::string directory = DirectoryListBox1->Directory().toStdString();
  const QString title = article_.Title();
  const QString text = article_.Text();
  velmora::save::SaveOutcome saved;
  {
    // The inner block ends the work dialog before any message is shown.
    velmora::ui::WorkDialog work(this, windowTitle());
    try {
      velmora::ui::RunInBackground(work, [&](velmora::work::Progress& progress) {
        const std::unique_ptr<velmora::package::ByteSource> bytes = open();
        // A source with a file descriptor is passed on directly, so that its files can be copied
        // from that descriptor.
        if (bytes->Fd() >= 0) {
          saved = velmora::save::SaveArticleOutcome(directory, title, text, *bytes, &progress);
          return;
        }
        // Reading the catalogue and writing the files take turns otherwise.
        velmora::package::ReadAheadSource ahead(*bytes);
        // `ahead` refers to `bytes`, which is declared first and therefore destroyed last.
        saved = velmora::save::SaveArticleOutcome(directory, title, text, ahead, &progress);
      });
    } catch (const velmora::work::WorkCancelled&) {
      // The save has put the old text file back by now, and the dialog stays open for another
      // choice.
      return;
    }
  }
  // The text file and an empty folder have been written even in this case; returning before
  // accept() keeps the dialog open.
  if (package->Size() == 0) {
    velmora::ui::CurrentPrompts().Message(
        QString::fromStdString(velmora::save::NoFilesMessage(saved)));
    return;
  }
  velmora::ui::CurrentPrompts().Message(JoinReport(saved.report));
  accept();
}

void TForm5::Button2Click() {
  reject();
}
