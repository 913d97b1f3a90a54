#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <filesystem>
#include <optional>

#include "platform/testing/ScriptedPrompts.h"
#include "platform/testing/ServerDatabase.h"

namespace velmora::testing {

// A test in a fresh temporary directory that is the working directory for the test's length,
// holding an empty catalogue (unless StartsWithCatalogue says otherwise), with scripted prompts.
class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  virtual bool StartsWithCatalogue() const { return true; }
  // A catalogue in a fresh database of the test server instead of a file (the test is skipped
  // without a server, unless one is required).
  virtual bool UsesServer() const { return false; }

  std::filesystem::path Directory() const;
  // The catalogue file, or the address of the server's database.
  std::filesystem::path CataloguePath() const;

  // Adds an article straight to the table; returns its id. No body means NULL.
  qint64 AddArticle(const QString& title, const std::optional<QString>& body = std::nullopt,
                    bool live = true);
  // Makes `bytes` the package value of article id.
  void SetPackage(qint64 id, const std::string& bytes);
  // Runs a statement written by the test (no outside text) on the catalogue.
  void Exec(const QString& statement);
  // The first column of the first row of a statement written by the test; invalid for none.
  QVariant Scalar(const QString& statement);
  // Makes the catalogue one that a Velmora made before it sorted its lists: without the index of
  // the titles' order and the columns it reads.
  void DropTitleOrder();

  ScriptedPrompts prompts;

 private:
  QTemporaryDir directory_;
  std::optional<ServerDatabase> server_;
  QString previous_;
  std::optional<ui::PromptsScope> scope_;
};

}  // namespace velmora::testing
