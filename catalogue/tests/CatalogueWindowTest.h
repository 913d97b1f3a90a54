#pragma once

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <optional>

#include "article/TForm2.h"
#include "catalogue/TForm1.h"
#include "catalogue/Windows.h"
#include "platform/testing/CatalogueTest.h"
#include "platform/ui/Colors.h"
#include "platform/ui/Guarded.h"

// The real windows of Velmora on the fixture's catalogue, the catalogue window shown.
class CatalogueWindowTest : public velmora::testing::CatalogueTest {
 protected:
  void TearDown() override {
    windows_.reset();
    CatalogueTest::TearDown();
  }

  // On items.mdb in the working directory, or the server's database.
  void Start() {
    windows_.reset();
    if (UsesServer()) {
      windows_.emplace(CataloguePath());
    } else {
      // A file catalogue by its default name, as Velmora starts without arguments.
      windows_.emplace();
    }
    Form1().show();
    QApplication::processEvents();
  }

  void TearDownWindows() { windows_.reset(); }

  TForm1& Form1() const { return windows_->Form1(); }
  TForm2& Form2() const { return windows_->Form2(); }

  // A search reads beside the window: its rows come as they are found.
  void AwaitSearch() const {
    QElapsedTimer searching;
    searching.start();
    while (Form1().ADOQuery1->Loading() && searching.elapsed() < 20000) {
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
  }

  static QStringList Titles(const velmora::ui::DBGrid* grid) {
    QStringList titles;
    const QAbstractItemModel& model = *grid->model();
    for (int row = 0; row < model.rowCount(); ++row) {
      titles << model.data(model.index(row, 1)).toString();
    }
    return titles;
  }

  // What the article window looked like while it was open.
  struct ArticleWindowSeen {
    QString caption;
    bool titleReadOnly;
    bool textReadOnly;
    QColor titleColour;
    QColor textColour;
    bool attachEnabled;
    bool saveEnabled;
    velmora::db::DataSetState state;
    QString title;
  };

  // Runs `action`; if it opens the article window modally, records its state, lets `whileOpen`
  // act on it and closes it. Nothing is recorded when the window never opened.
  std::optional<ArticleWindowSeen> WithArticleWindow(const std::function<void()>& action,
                                                     const std::function<void()>& whileOpen = {}) {
    std::optional<ArticleWindowSeen> seen;
    const QObject guard;
    QTimer::singleShot(0, &guard, [&] {
      TForm2& form = Form2();
      if (QApplication::activeModalWidget() != &form) return;
      seen = ArticleWindowSeen{form.windowTitle(),
                               form.DBEdit1->isReadOnly(),
                               form.DBMemo1->isReadOnly(),
                               velmora::ui::ControlColor(form.DBEdit1),
                               velmora::ui::ControlColor(form.DBMemo1),
                               form.SpeedButton4->isEnabled(),
                               form.SpeedButton5->isEnabled(),
                               Form1().ADOQuery1->State(),
                               form.DBEdit1->text()};
      if (whileOpen) whileOpen();
      form.close();
      if (form.isVisible()) {
        ADD_FAILURE() << "the article window refused to close";
        form.done(QDialog::Rejected);
      }
    });
    action();
    return seen;
  }

 private:
  std::optional<VelmoraWindows> windows_;
};
