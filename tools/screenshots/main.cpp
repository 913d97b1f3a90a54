// Renders each window of Velmora, on a sample catalogue, to PNG files:
//   velmora-screenshots OUTPUT-DIRECTORY
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "article/AttachedFiles.h"
#include "article/TForm2.h"
#include "attach/TForm3.h"
#include "attach/TForm4.h"
#include "catalogue/TForm1.h"
#include "catalogue/Windows.h"
#include "package/FilePackage.h"
#include "platform/engine/Connection.h"
#include "platform/engine/Transaction.h"
#include "platform/ui/DBControls.h"
#include "save/TForm5.h"
#include "table/ArticleTable.h"

namespace {

struct Article {
  const char* title;
  const char* body;
  // Stored in the dele column, where 1 marks a live article and 0 one in the recycle bin. Six of
  // the samples are live and two are not, so both pages of the catalogue have rows to show.
  bool live;
};

constexpr Article kSample[] = {
    {"Welcome to Velmora", "Velmora keeps your articles, their text and attached files.", true},
    {"Заметки о поиске", "Поиск не различает регистр: ПОИСК и поиск — одно и то же.", true},
    {"Qt layouts cheatsheet", "QVBoxLayout, QHBoxLayout, QGridLayout and stretch factors.", true},
    {"Рецепт борща", "Свёкла, капуста, картофель, морковь, лук, томатная паста.", true},
    {"Reading list 2026", "1. The Pragmatic Programmer\r\n2. Structure and Interpretation", true},
    {"Список литературы", "Книги и статьи, которые стоит прочитать.", true},
    {"Old draft", "Superseded by the reading list.", false},
    {"Черновик", "Устаревший черновик.", false},
};

// Fills the tables in two passes inside one transaction: a row for each sample, then one update
// that gives every live row the same package and name list. Nothing is committed until both passes
// have run.
void FillSample(const char* file) {
  velmora::db::Connection connection(file);
  velmora::db::Transaction transaction(connection);
  const velmora::db::CursorPtr insert =
      connection.Prepare("insert into [table](nameitem, item, dele) values(?, ?, ?)");
  for (const Article& article : kSample) {
    // One prepared statement serves all the rows, so it is reset before each new set of values is
    // bound.
    insert->Reset();
    insert->Bind(1, QString::fromUtf8(article.title));
    insert->Bind(2, QString::fromUtf8(article.body));
    insert->BindInt(3, article.live ? 1 : 0);
    insert->Run();
  }
  // Every live article gets the same few attached files, so that any of them shows a list.
  const char* files[][2] = {{"layouts.png", "PNG"},
                            {"notes\\grid.txt", "QGridLayout: rows and columns."},
                            {"examples\\main.cpp", "int main() {}"}};
  std::string package;
  velmora::package::WriteCountedString(package, velmora::package::kPackageMethod);
  velmora::package::WriteCountedString(package, velmora::package::kPackageMethodVersion);
  // The entry count comes before the entries and has to equal the number of rows in files; a
  // fourth file needs a 4 here.
  velmora::package::WriteInt32(package, 3);
  QString names;
  for (const auto& [name, data] : files) {
    velmora::package::WriteCountedString(package, name);
    velmora::package::WriteCountedString(package, data);
    // Names are joined in the order of the package's entries, since a line's position in spisfiles
    // is what ties it to its entry. Each name ends with a line break, the last one included.
    names += QString::fromUtf8(name) + QStringLiteral("\r\n");
  }
  const velmora::db::CursorPtr attach =
      connection.Prepare("update [table] set file=?, spisfiles=? where dele=?");
  attach->BindBytes(1, package);
  attach->Bind(2, names);
  attach->BindInt(3, 1);
  attach->Run();
  transaction.Commit();
}

void Save(QWidget& window, const QDir& output, const QString& name) {
  // Lets the pending show, layout and selection events run first; otherwise the grab could catch
  // the window before it has settled.
  QApplication::processEvents();
  const QString file = output.filePath(name);
  if (!window.grab().save(file)) throw std::runtime_error("cannot write " + file.toStdString());
  std::printf("%s\n", qPrintable(file));
}

void ShowAndSave(QWidget& window, const QDir& output, const QString& name) {
  window.show();
  Save(window, output, name);
  window.hide();
}

// Grabs a modal window once its handler has shown it, then closes it.
void SaveWhenModal(QWidget& window, const QDir& output, const QString& name) {
  // The zero timer fires when an event loop next runs, which is the modal window's own loop. It
  // therefore has to be queued before the handler that opens the window, and closing the window is
  // what lets that handler return.
  QTimer::singleShot(0, &window, [&window, output, name] {
    Save(window, output, name);
    window.close();
  });
}

// The article window in edit mode with the context menu of an attached file open over it: the
// menu is a window of its own, so it is painted onto the article window's picture.
void SaveAttachedFilesMenu(TForm2& window, const QDir& output, const QString& name) {
  QTimer::singleShot(0, &window, [&window, output, name] {
    QApplication::processEvents();
    velmora::ui::DBMemo& list = *window.DBMemo2;
    // Block 1 is the second line of the list, and the same number goes to MenuFor, so the menu
    // opens over the line it belongs to.
    const QRect line = list.cursorRect(QTextCursor(list.document()->findBlockByNumber(1)));
    const std::unique_ptr<QMenu> menu = window.AttachedFiles().MenuFor(1);
    // popup returns at once, where exec would wait for a choice and the grab below would not be
    // reached.
    menu->popup(
        list.viewport()->mapToGlobal(QPoint(list.viewport()->width() / 4, line.center().y())));
    QApplication::processEvents();
    // The menu may reach past the window's bottom, as it does on a screen.
    const QRect menuArea(window.mapFromGlobal(menu->pos()), menu->size());
    // The picture grows to hold both rectangles: for a window of 800 by 600 and a menu of 180 by
    // 200 placed at (200, 500), it is 800 by 700. The fill then covers the strip beside the menu
    // that neither grab paints.
    QPixmap picture(window.rect().united(menuArea).size());
    picture.fill(window.palette().window().color());
    QPainter painter(&picture);
    painter.drawPixmap(0, 0, window.grab());
    painter.drawPixmap(menuArea.topLeft(), menu->grab());
    // The painter has to let go of the pixmap before it is saved.
    painter.end();
    menu->hide();
    const QString file = output.filePath(name);
    if (!picture.save(file)) throw std::runtime_error("cannot write " + file.toStdString());
    std::printf("%s\n", qPrintable(file));
    window.close();
  });
}

void Render(const QDir& output) {
  const VelmoraWindows windows;
  TForm1& catalogue = windows.Form1();
  catalogue.show();
  catalogue.DBGrid1->selectRow(1);
  Save(catalogue, output, QStringLiteral("catalogue.png"));

  catalogue.PageControl1->setCurrentIndex(1);
  Save(catalogue, output, QStringLiteral("recycle-bin.png"));
  catalogue.PageControl1->setCurrentIndex(0);

  // The grab is queued before the click, because the click does not return while the article
  // window is open. The same order holds for the menu picture below.
  SaveWhenModal(windows.Form2(), output, QStringLiteral("article.png"));
  catalogue.Button6Click();
  SaveAttachedFilesMenu(windows.Form2(), output, QStringLiteral("attached-files.png"));
  catalogue.Button5Click();

  ShowAndSave(windows.Form3(), output, QStringLiteral("attach.png"));
  ShowAndSave(windows.Form4(), output, QStringLiteral("directory.png"));
  ShowAndSave(windows.Form5(), output, QStringLiteral("save.png"));
  catalogue.close();
}

}  // namespace

int main(int argc, char** argv) {
  // The platform is chosen when QApplication is constructed, so the default has to be set earlier.
  // A value already in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Velmora"));
  // Checked after QApplication is built, since it takes the options it recognises out of argc and
  // argv; what remains should be the program name and the directory.
  if (argc != 2) {
    std::fprintf(stderr, "usage: velmora-screenshots OUTPUT-DIRECTORY\n");
    return 2;
  }
  // Made absolute before the current directory changes, or a relative argument would end up inside
  // the temporary directory.
  const QDir output(QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[1])));
  const QString previous = QDir::currentPath();
  try {
    if (!QDir().mkpath(output.path())) throw std::runtime_error("cannot create the directory");
    const QTemporaryDir sample;
    if (!sample.isValid() || !QDir::setCurrent(sample.path())) {
      throw std::runtime_error("no temporary directory for the sample catalogue");
    }
    velmora::table::CreateEmptyCatalogue(velmora::table::kDatabaseFile);
    FillSample(velmora::table::kDatabaseFile);
    Render(output);
    // Leaves the temporary directory before the end of the block, where sample's destructor
    // removes it.
    QDir::setCurrent(previous);
  } catch (const std::exception& error) {
    QDir::setCurrent(previous);
    std::fprintf(stderr, "velmora-screenshots: %s\n", error.what());
    return 1;
  }
  return 0;
}
