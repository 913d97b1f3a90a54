/*
 * Drives the search panel of the catalogue window and compares the titles listed with those
 * expected. The fixture fills the catalogue with five live articles and one in the recycle bin,
 * each made to be hit or missed by certain patterns, and its helper sets the field and both scope
 * boxes, clicks and waits before it reads the list. The tests cover what a pattern matches,
 * patterns that are refused, and how the list, the field and the column layout behave when adding,
 * deleting, changing tabs or finding nothing.
 */
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QStatusBar>
#include <QTest>
#include <vector>

#include "catalogue/tests/CatalogueWindowTest.h"

using velmora::testing::PromptKind;

namespace {

// The title that an article added through Button3Click gets.
const QString kNew = QStringLiteral("Новая статья");

class SearchTest : public CatalogueWindowTest {
 protected:
  // The articles go in between the base set-up and Start(), so the window opens on a filled
  // catalogue. "Null body" is given no body, and the last article goes to the recycle bin although
  // both its title and its body contain "Alpha"; a search that shows it has left its bounds.
  void SetUp() override {
    CatalogueWindowTest::SetUp();
    AddArticle(QStringLiteral("Alpha notes"), QStringLiteral("first body, 50% off"));
    AddArticle(QStringLiteral("ПОИСК данных"), QStringLiteral("Кириллица в теле"));
    AddArticle(QStringLiteral("Quote's title"), QStringLiteral("He said \"hi\"; ok"));
    AddArticle(QStringLiteral("Null body"));
    AddArticle(QStringLiteral("Set a[b]c"), QStringLiteral("line one\r\nline two"));
    AddArticle(QStringLiteral("Alpha binned"), QStringLiteral("Alpha body"), false);
    Start();
  }

  // Sets both boxes every time, so a result never depends on the scope an earlier search left
  // behind.
  QStringList Search(const QString& text, bool inTitles, bool inBodies) {
    Form1().Edit1->setText(text);
    Form1().CheckBox1->setChecked(inTitles);
    Form1().CheckBox2->setChecked(inBodies);
    QTest::mouseClick(Form1().Button1, Qt::LeftButton);
    AwaitSearch();
    return Titles(Form1().DBGrid1);
  }

  // Counts the recycle bin too: 6 after SetUp, where kAllLive has 5.
  int ArticleCount() { return Scalar("select count(*) from [table]").toInt(); }
};

// The live articles in the order they were added, which is the order of the list when nothing has
// been sorted.
const QStringList kAllLive = {"Alpha notes", "ПОИСК данных", "Quote's title", "Null body",
                              "Set a[b]c"};

// A text is looked for anywhere in the searched column. "a[[]b]" reads as a, then a set holding
// only "[", then "b]", and so finds "a[b]" in "Set a[b]c". "[!a]lpha" finds nothing because "!"
// negates the set; were it an ordinary member, the a in the set would match "Alpha notes". "e_s"
// finds "Quote's" with the apostrophe taken by the underscore.
TEST_F(SearchTest, ScopeAndPatternCases) {
  const struct {
    const char* text;
    bool inTitles;
    bool inBodies;
    QStringList found;
  } cases[] = {
      // Scopes; the recycle bin is never searched.
      {"alpha", true, false, {"Alpha notes"}},
      {"body", false, true, {"Alpha notes"}},
      {"body", true, true, {"Alpha notes", "Null body"}},
      {"zzz", false, false, kAllLive},
      // An empty text lists the rows whose searched column holds a value.
      {"", false, false, kAllLive},
      {"", true, false, kAllLive},
      {"", false, true, {"Alpha notes", "ПОИСК данных", "Quote's title", "Set a[b]c"}},
      // Quotation marks are ordinary characters.
      {"'", true, true, {"Quote's title"}},
      {"\"hi\"", false, true, {"Quote's title"}},
      // Wildcards and sets keep their meaning.
      {"50%", false, true, {"Alpha notes"}},
      {"first%off", false, true, {"Alpha notes"}},
      {"e_s", true, false, {"Quote's title"}},
      {"alph[a-c] ", true, false, {"Alpha notes"}},
      {"[xyz]lpha", true, false, {}},
      {"a[[]b]", true, false, {"Set a[b]c"}},
      {"[!a]lpha", true, false, {}},
      // Blanks are part of the text.
      {" notes", true, false, {"Alpha notes"}},
      {"notes ", true, false, {}},
      // Case is ignored in Cyrillic too; line breaks are plain characters of the body.
      {"поиск", true, false, {"ПОИСК данных"}},
      {"кириллица", true, true, {"ПОИСК данных"}},
      {"one\r\nline", false, true, {"Set a[b]c"}},
  };
  for (const auto& [text, inTitles, inBodies, found] : cases) {
    SCOPED_TRACE(testing::Message()
                 << '"' << text << "\" titles " << inTitles << " bodies " << inBodies);
    EXPECT_EQ(Search(QString::fromUtf8(text), inTitles, inBodies), found);
    EXPECT_EQ(Form1().DBGrid1->columnWidth(0), 270);
    EXPECT_TRUE(Form1().DBGrid1->isColumnHidden(2));
  }
  // Checked once after the loop, so it holds for all the cases together: a search without results
  // raises no prompt either.
  EXPECT_TRUE(prompts.records.empty());
}

TEST_F(SearchTest, NoTextChangesWhatTheStatementDoes) {
  // Texts with quotation marks, SQL, a placeholder's spelling, great length or control characters.
  // Each must act as a plain pattern that matches none of the articles. If the third were spliced
  // into the statement, its "or" conditions would bring rows into the list.
  const QString hostile[] = {
      QStringLiteral("'; drop table [table]; --"),
      QStringLiteral("') or 1=1 or ('"),
      QStringLiteral("%' or dele=false or nameitem like '%"),
      QStringLiteral(":pattern"),
      QString(10000, u'x'),
      QStringLiteral("\t\x01\x1b"),
  };
  for (const QString& text : hostile) {
    // Cut to 40 characters, or the text of 10000 would flood a failure's output.
    SCOPED_TRACE(text.left(40).toStdString());
    EXPECT_TRUE(Search(text, true, true).isEmpty());
    EXPECT_EQ(ArticleCount(), 6);
  }
  // An unusual word makes the next check telling: the statement's text must not contain what was
  // typed.
  Search(QStringLiteral("marker'"), true, true);
  EXPECT_FALSE(Form1().ADOQuery1->SQL().contains(QStringLiteral("marker")));
  // The table and the panel still work after all of the texts above.
  EXPECT_EQ(Search(QString(), true, true), kAllLive);
  EXPECT_TRUE(prompts.records.empty());
}

TEST_F(SearchTest, APatternTheEngineWouldRefuseIsExplainedAndTheListStaysAsItWas) {
  // A searched list, so that "as it was" is not simply the live list again.
  ASSERT_EQ(Search(QStringLiteral("alpha"), true, false), QStringList{"Alpha notes"});
  const QString statement = Form1().ADOQuery1->SQL();
  const QString current = Form1().DBEdit1->text();
  const struct {
    const char* text;
    const char* said;
  } refused[] = {
      {"[", "скобка «[» не закрыта"},     {"[abc", "скобка «[» не закрыта"},
      {"ab[а-", "скобка «[» не закрыта"}, {"a[z-a]", "диапазон «z-a»"},
      {"[я-а]", "диапазон «я-а»"},
  };
  for (const auto& [text, said] : refused) {
    SCOPED_TRACE(text);
    // Prompts pile up across searches, so they are cleared for each pattern; the count of one
    // error below then belongs to this pattern alone.
    prompts.Clear();
    EXPECT_EQ(Search(QString::fromUtf8(text), true, true), QStringList{"Alpha notes"});
    const QStringList errors = prompts.Headlines(PromptKind::Error);
    // Ends the test when there is no error, since errors[0] is read next.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QString::fromUtf8(said))) << errors[0].toStdString();
    // The message quotes the typed text in full, between « and ».
    EXPECT_TRUE(errors[0].contains(QStringLiteral("«%1»").arg(QString::fromUtf8(text))));
    for (const char* jargon : {"select", "LIKE", "pattern", "Запрос"}) {
      EXPECT_FALSE(errors[0].contains(QLatin1String(jargon), Qt::CaseInsensitive)) << jargon;
    }
    EXPECT_EQ(prompts.Texts(PromptKind::Error), errors);
    // Nothing ran: the same statement, its header, rows and current article.
    EXPECT_EQ(Form1().ADOQuery1->SQL(), statement);
    EXPECT_EQ(Form1().DBGrid1->ColumnCount(), 6);
    EXPECT_EQ(Form1().DBGrid1->columnWidth(0), 270);
    EXPECT_EQ(Form1().DBEdit1->text(), current);
  }
  // Without a scope the text is not used, so nothing is wrong with it.
  prompts.Clear();
  EXPECT_EQ(Search(QStringLiteral("["), false, false), kAllLive);
  // A well-formed set passes: "Alpha notes" and "Set a[b]c" have an a, "Quote's title" a Q. "Null
  // body" has neither, and the а of "данных" is Cyrillic.
  EXPECT_EQ(Search(QStringLiteral("[aq]"), true, false),
            (QStringList{"Alpha notes", "Quote's title", "Set a[b]c"}));
  EXPECT_TRUE(prompts.records.empty());
}

TEST_F(SearchTest, ASearchThatFindsNothingSaysSoAndTheColumnsStayWhereTheyWere) {
  const velmora::ui::DBGrid* grid = Form1().DBGrid1;
  // The viewport's x moves when the row header beside it changes width, so a header that shrank
  // for an empty list would show here even with the column widths unchanged.
  const auto layout = [&] {
    return std::vector<int>{grid->viewport()->x(), grid->columnViewportPosition(1),
                            grid->columnWidth(0), grid->columnWidth(1)};
  };
  // The row indicator has room for its mark.
  EXPECT_GE(grid->verticalHeader()->width(), grid->verticalHeader()->sizeHint().width());
  const std::vector<int> before = layout();
  EXPECT_TRUE(Search(QStringLiteral("nothing like this"), true, true).isEmpty());
  EXPECT_EQ(layout(), before);
  EXPECT_EQ(Form1().statusBar()->currentMessage(), QStringLiteral("Ничего не найдено."));
  EXPECT_EQ(Search(QStringLiteral("alpha"), true, false), QStringList{"Alpha notes"});
  // The next search with a result takes the message away again.
  EXPECT_TRUE(Form1().statusBar()->currentMessage().isEmpty());
  EXPECT_EQ(layout(), before);
  EXPECT_TRUE(prompts.records.empty());
}

TEST_F(SearchTest, EnterInTheFieldRunsTheSearchAndTheFieldKeepsItsText) {
  Form1().CheckBox2->setChecked(false);
  QTest::keyClicks(Form1().Edit1, QStringLiteral("NOTES"));
  // Ordinary characters do not search.
  EXPECT_EQ(Titles(Form1().DBGrid1), kAllLive);
  QTest::keyClick(Form1().Edit1, Qt::Key_Return);
  EXPECT_EQ(Titles(Form1().DBGrid1), QStringList{"Alpha notes"});
  EXPECT_EQ(Form1().Edit1->text(), QStringLiteral("NOTES"));

  // Going to the other tab and back must leave the typed text and both boxes alone, although the
  // list itself returns to the live articles.
  Form1().PageControl1->setCurrentIndex(1);
  Form1().PageControl1->setCurrentIndex(0);
  EXPECT_EQ(Form1().Edit1->text(), QStringLiteral("NOTES"));
  EXPECT_TRUE(Form1().CheckBox1->isChecked());
  EXPECT_FALSE(Form1().CheckBox2->isChecked());
}

TEST_F(SearchTest, AddReRunsTheSearchInForce) {
  EXPECT_EQ(Search(QStringLiteral("НОВАЯ"), true, false), QStringList{});
  // The new title matches the search in force, so it appears at once; after the second add, under
  // "alpha", the new article stays out of the list.
  Form1().Button3Click();
  EXPECT_EQ(Titles(Form1().DBGrid1), QStringList{kNew});

  EXPECT_EQ(Search(QStringLiteral("alpha"), true, false), QStringList{"Alpha notes"});
  Form1().Button3Click();
  EXPECT_EQ(Titles(Form1().DBGrid1), QStringList{"Alpha notes"});

  // The Articles tab after the recycle bin drops the search.
  Form1().PageControl1->setCurrentIndex(1);
  Form1().PageControl1->setCurrentIndex(0);
  EXPECT_EQ(Titles(Form1().DBGrid1), kAllLive + QStringList({kNew, kNew}));
}

TEST_F(SearchTest, DeleteKeepsTheSearch) {
  // A Latin "a": the Cyrillic "а" of "данных" is another letter.
  EXPECT_EQ(Search(QStringLiteral("a"), true, false), (QStringList{"Alpha notes", "Set a[b]c"}));
  prompts.confirmAnswers = {true};
  // Deletes the current article, the first of the two found.
  Form1().Button4Click();
  EXPECT_EQ(Titles(Form1().DBGrid1), QStringList{"Set a[b]c"});
  // The row is kept and only marked: dele is true for live articles, so the two counted here are
  // "Alpha binned" and the one just deleted.
  EXPECT_EQ(Scalar("select count(*) from [table] where not dele"), 2);
}

TEST_F(SearchTest, EditAndViewAfterASearchThatMatchedNothing) {
  EXPECT_TRUE(Search(QStringLiteral("nothing like this"), true, true).isEmpty());
  // With no current article, deleting does nothing and does not even ask.
  Form1().Button4Click();
  EXPECT_TRUE(prompts.records.empty());
  const auto view = WithArticleWindow([&] { Form1().Button6Click(); });
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->title.isEmpty());
  const auto edit = WithArticleWindow([&] { Form1().Button5Click(); });
  ASSERT_TRUE(edit);
  // Editing with nothing selected opens the window on a new article.
  EXPECT_EQ(edit->state, velmora::db::DataSetState::Insert);
}

}  // namespace
