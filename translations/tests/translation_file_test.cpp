/*
 * Checks the Qt translation file whose path the build supplies as VELMORA_TS_FILE. ReadEntries
 * flattens its XML into a list, which each test reads afresh. Placeholders and HasMnemonic reduce
 * a text to the features that source and translation must share, and Name labels the entry in a
 * failure message.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QXmlStreamReader>
#include <vector>

namespace {

struct Entry {
  QString context;
  QString source;
  QString translation;
  QString type;  // "unfinished", "vanished", "obsolete", or empty for a finished one
};

std::vector<Entry> ReadEntries() {
  QFile file(QStringLiteral(VELMORA_TS_FILE));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << VELMORA_TS_FILE;
  QXmlStreamReader xml(&file);
  std::vector<Entry> entries;
  // Carried from a context's name element to the messages that follow it, until the next name
  // replaces it.
  QString context;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == u"name") {
      context = xml.readElementText();
    } else if (xml.name() == u"message") {
      // Added as soon as the message opens, so the source and translation branches can fill
      // entries.back().
      entries.push_back({context, {}, {}, {}});
    } else if (xml.name() == u"source") {
      entries.back().source = xml.readElementText();
    } else if (xml.name() == u"translation") {
      // The attribute is read first because readElementText moves the reader on to the end tag.
      entries.back().type = xml.attributes().value(QStringLiteral("type")).toString();
      entries.back().translation = xml.readElementText();
    }
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  return entries;
}

// Returns a set, so order and repetition do not matter: "%2 %1 %2" equals "%1 %2".
QSet<QString> Placeholders(const QString& text) {
  static const QRegularExpression marker(QStringLiteral("%[1-9]"));
  QSet<QString> found;
  for (const auto& match : marker.globalMatch(text)) found.insert(match.captured());
  return found;
}

// "&File" matches, while "A & B" and "A && B" do not.
bool HasMnemonic(const QString& text) {
  static const QRegularExpression mnemonic(QStringLiteral("&[^&\\s]"));
  return text.contains(mnemonic);
}

std::string Name(const Entry& entry) {
  return (entry.context + QStringLiteral(": ") + entry.source).toStdString();
}

TEST(TranslationFile, EveryTextHasAnEnglishTranslationThatKeepsItsShape) {
  const std::vector<Entry> entries = ReadEntries();
  // Keeps the loop from passing over an empty or barely read list.
  ASSERT_GT(entries.size(), 50u);
  static const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
  for (const Entry& entry : entries) {
    SCOPED_TRACE(Name(entry));
    EXPECT_EQ(entry.type, QString());
    EXPECT_FALSE(entry.translation.isEmpty());
    EXPECT_FALSE(entry.translation.contains(cyrillic)) << entry.translation.toStdString();
    // What the program fills in, the keyboard shortcut and the line layout survive translation.
    EXPECT_EQ(Placeholders(entry.translation), Placeholders(entry.source));
    EXPECT_EQ(HasMnemonic(entry.translation), HasMnemonic(entry.source));
    EXPECT_EQ(entry.translation.count(u'\n'), entry.source.count(u'\n'));
  }
}

TEST(TranslationFile, TextsQuotedInAnotherLanguageAreNotTranslated) {
  const QStringList quoted = {QStringLiteral("Confirm"), QStringLiteral("OK"),
                              QStringLiteral("Cancel"),  QStringLiteral("Delete record?"),
                              QStringLiteral("Velmora"), QStringLiteral("Velmora версия 0.2")};
  for (const Entry& entry : ReadEntries()) {
    // Compares the whole source text, so a longer text that merely contains "OK" is allowed.
    EXPECT_FALSE(quoted.contains(entry.source)) << Name(entry);
  }
}

}  // namespace
