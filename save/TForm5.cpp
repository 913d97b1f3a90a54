#include "save/TForm5.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "article/TForm2.h"
#include "catalogue/TForm1.h"
#include "package/EntryWriter.h"
#include "package/PackageReader.h"
#include "platform/ui/Guarded.h"
#include "platform/ui/Prompts.h"
#include "save/ArticleFiles.h"

namespace {

QString JoinReport(const std::vector<std::string>& report) {
  std::string text;
  for (const std::string& line : report) text += line + "\n";
  return QString::fromStdString(text);
}

}  // namespace

TForm5::TForm5(Forms& forms, QWidget* parent)
    : QDialog(parent),
      Button1(new QPushButton(QStringLiteral("Выбрать эту директорию"), this)),
      Label1(new QLabel(this)),
      Button2(new QPushButton(QStringLiteral("Отмена"), this)),
      DirectoryListBox1(new velmora::ui::DirectoryListBox(this)),
      DriveComboBox1(new velmora::ui::DriveComboBox(this)),
      forms_(forms) {
  setObjectName("Form5");
  setWindowTitle(QStringLiteral("Указать директорию"));
  BuildLayout();
  ConnectHandlers();
}

void TForm5::BuildLayout() {
  Button1->setObjectName("Button1");
  Label1->setObjectName("Label1");
  Button2->setObjectName("Button2");
  DirectoryListBox1->setObjectName("DirectoryListBox1");
  DriveComboBox1->setObjectName("DriveComboBox1");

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
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
}

void TForm5::Button1Click() {
  using namespace velmora::save;
  using namespace velmora::package;
  std::vector<std::string> report;
  const SaveNames names = MakeSaveNames(DirectoryListBox1->Directory().toStdString(),
                                        forms_.Form2->DBEdit1->text().toStdString());
  report.push_back("Копируем файлы в: [" + names.ArticleFolder + "]");
  report.push_back("Копируем статью в: [" + names.ArticleTextFile + "]");
  CheckArticleBaseName(names);
  CreateArticleFolder(names.ArticleFolder);
  WriteArticleText(names.ArticleTextFile, forms_.Form2->DBMemo1->Text().toStdString());

  const velmora::db::Query& query = *forms_.Form1->ADOQuery1;
  const std::string package = query.ReadBlob(query.FieldByName("file"));
  if (package.empty()) {
    velmora::ui::CurrentPrompts().Message(QStringLiteral("Нет файлов!!!"));
    return;
  }
  PackageCursor cursor(package);
  EntryWriter writer(names.ArticleFolder);
  ReadFilePackage(cursor, report,
                  [&writer](const std::string& storedName, const std::string_view* data) {
                    writer.EntryStep(storedName, data);
                  });
  velmora::ui::CurrentPrompts().Message(JoinReport(report));
  accept();
}

void TForm5::Button2Click() {
  reject();
}
