/*
 * Checks TranslateJetStatement as a pure text function: a statement goes in, and either the SQLite
 * form comes out or EngineError is thrown. The accepted cases compare the whole output, so
 * spacing, letter case and comments that should survive are checked too.
 */
#include "platform/engine/Dialect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/engine/EngineError.h"

namespace velmora::db {
namespace {

TEST(DialectTest, QualifiedAssignmentTargetsLoseTheirQualifierAndNothingElseChanges) {
  // Only the target on the left of an assignment loses its qualifier. In the coalesce case t.x
  // stays, being a value, and the comma inside the parentheses does not start a new target, while
  // [table].dele after the closing one does. Look-alikes inside strings and comments stay as they
  // are.
  const std::vector<std::pair<QString, QString>> cases{
      {"update [table] set [table].dele=false where [id]=7",
       "update [table] set dele=false where [id]=7"},
      {"update [table] set [table].dele=true where [id]=12",
       "update [table] set dele=true where [id]=12"},
      {"UPDATE [table] SET [table] . [nameitem] = 'a', t.item='b' WHERE [table].id=1",
       "UPDATE [table] SET [nameitem] = 'a', item='b' WHERE [table].id=1"},
      {"update [table] set nameitem='[table].dele=false', [table].dele=false",
       "update [table] set nameitem='[table].dele=false', dele=false"},
      {"update [table] set item=coalesce(t.x, 'it''s'), [table].dele=false where id=(select "
       "max(t.id) from [table] t)",
       "update [table] set item=coalesce(t.x, 'it''s'), dele=false where id=(select "
       "max(t.id) from [table] t)"},
      {"update [table] set dele=false", "update [table] set dele=false"},
      {"select [table].dele from [table] where [table].dele=true",
       "select [table].dele from [table] where [table].dele=true"},
      {"INSERT INTO [table]([nameitem]) VALUES('Новая статья')",
       "INSERT INTO [table]([nameitem]) VALUES('Новая статья')"},
      {"update \"table\" set \"table\".\"dele\"=0 -- [table].x=1",
       "update \"table\" set \"dele\"=0 -- [table].x=1"},
  };
  for (const auto& [jet, expected] : cases)
    EXPECT_EQ(TranslateJetStatement(jet), expected) << jet.toStdString();
}

TEST(DialectTest, UntranslatableStatementsAreRefused) {
  // Four unclosed runs, a second statement, a date literal and the & operator.
  for (const QString& statement : {
           QStringLiteral("select 'unclosed"),
           QStringLiteral("select [unclosed"),
           QStringLiteral("select \"unclosed"),
           QStringLiteral("select 1 /* unclosed"),
           QStringLiteral("select 1; select 2"),
           QStringLiteral("select #2001-01-01#"),
           QStringLiteral("select 'a' & 'b'"),
       }) {
    EXPECT_THROW(TranslateJetStatement(statement), EngineError) << statement.toStdString();
  }
  // Inside a string #, & and ; are plain data, and a final semicolon followed by blanks does not
  // count as a second statement.
  EXPECT_EQ(TranslateJetStatement("select '#&;' ; "), "select '#&;' ; ");
}

}  // namespace
}  // namespace velmora::db
