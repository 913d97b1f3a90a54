#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <filesystem>
#include <optional>

#include "platform/testing/ScriptedPrompts.h"

namespace velmora::testing {

// A test in a fresh temporary directory that is the working directory for the test's length,
// holding an empty catalogue (unless StartsWithCatalogue says otherwise), with scripted prompts.
class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  virtual bool StartsWithCatalogue() const { return true; }

  std::filesystem::path Directory() const;
  std::filesystem::path CataloguePath() const;

  // Adds an article straight to the table; returns its id. No body means NULL.
  qint64 AddArticle(const QString& title, const std::optional<QString>& body = std::nullopt,
                    bool live = true);
  // Runs a statement written by the test (no outside text) on the catalogue.
  void Exec(const QString& statement);
  // The first column of the first row of a statement written by the test; invalid for none.
  QVariant Scalar(const QString& statement);

  ScriptedPrompts prompts;

 private:
  QTemporaryDir directory_;
  QString previous_;
  std::optional<ui::PromptsScope> scope_;
};

}  // namespace velmora::testing
