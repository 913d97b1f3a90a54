/*
 * Checks that the regular expression JetLikeRegex makes from a Jet pattern gives the same answers
 * on a PostgreSQL server as JetPattern gives in this process. One test draws random patterns with
 * texts built to match, spoils some of the texts and sends them in batches of parallel arrays,
 * where a row's position ties the server's answer to its pair. The other fills a table under a
 * trigram index and reads from the query plan how many rows the index hands over. Both work on the
 * fixture's database and connection.
 */
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/engine/EngineError.h"
#include "platform/engine/JetLike.h"
#include "platform/engine/JetRegex.h"
#include "platform/testing/ServerDatabase.h"
#include "platform/text/Utf8.h"

namespace velmora::db {
namespace {

using testing::ServerDatabase;

std::string Utf8(const std::u32string& text) {
  std::string out;
  for (const char32_t c : text) velmora::text::AppendUtf8(out, c);
  return out;
}

// Letters whose folding is not plain lower case (KELVIN SIGN, LONG S, ẞ, OHM SIGN, MICRO SIGN,
// Greek final sigma and theta symbol, title-case DŽ), letters that fold to nothing else (İ, ı),
// both cases of three alphabets, and everything special to Jet or to regular expressions.
const std::u32string kAlphabet =
    U"aAbBzZkKsSiI\u212A\u017F\u00DF\u1E9E\u0130\u0131\u00B5\u03BC\u039C\u2126\u03C9\u03A9"
    U"яЯёЁаАжЖσΣςθΘϑДŽDždž`@Ààß×09 \n.*+?(){}|^$\\%_[]!-\uFFFD\U0001F600";

// `from` must not be empty: size() - 1 would wrap round and the index would run far past the end.
char32_t Any(std::mt19937& random, const std::u32string& from) {
  return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
}

// Both ends are included, so Upto(random, 2) == 0 holds one time in three and Upto(random, 9)
// chooses among ten values.
int Upto(std::mt19937& random, int most) {
  return std::uniform_int_distribution<int>(0, most)(random);
}

// A random pattern, and a text built to match it that may then be spoilt.
struct Pair {
  std::string pattern;
  // Kept as code points, so that Spoilt can insert, erase or replace a whole character and the
  // text stays valid UTF-8.
  std::u32string matching;
};

// Pattern and text grow side by side, a piece at a time. The text is only likely to match: a
// negated set, for one, gets a random character that it may well exclude. Zero pieces give an
// empty pattern and an empty text.
Pair RandomPair(std::mt19937& random) {
  Pair pair;
  // Swaps a character for one with the same folding, so that matches depend on folding and not on
  // equal code points.
  const auto variant = [&](char32_t c) {
    const std::vector<char32_t> all = CodePointsFoldingTo(LikeFold(c));
    return all[std::uniform_int_distribution<std::size_t>(0, all.size() - 1)(random)];
  };
  const int pieces = Upto(random, 6);
  for (int i = 0; i < pieces; ++i) {
    switch (Upto(random, 9)) {
      case 0:
        pair.pattern += '%';
        for (int n = Upto(random, 3); n > 0; --n) pair.matching += Any(random, kAlphabet);
        break;
      case 1:
        pair.pattern += '_';
        pair.matching += Any(random, kAlphabet);
        break;
      case 2:
      case 3: {
        // A set of characters and ranges; now and then a reversed one, which Jet refuses.
        pair.pattern += '[';
        const bool negated = Upto(random, 2) == 0;
        if (negated) pair.pattern += '!';
        std::u32string members;
        for (int n = Upto(random, 3); n > 0; --n) {
          char32_t low = Any(random, kAlphabet);
          members += low;
          if (Upto(random, 2) == 0) {
            char32_t high = Any(random, kAlphabet);
            if (high < low && Upto(random, 10) != 0) std::swap(low, high);
            // The swap may have changed `low` after it was appended, so the last member is written
            // again before the dash and the high end follow.
            members.back() = low;
            members += U'-';
            members += high;
          }
        }
        // The members go in unescaped: a ']' among them ends the set early and the rest becomes
        // ordinary pattern. The draw may also pick a range's dash, so for "a-z" the text may get a
        // '-' that the set does not hold. Such a text need not match; the two engines only have to
        // agree on it.
        pair.pattern += Utf8(members) + ']';
        pair.matching +=
            negated || members.empty() ? Any(random, kAlphabet) : variant(Any(random, members));
        break;
      }
      case 4:
        // Bytes no server text holds: an invalid one and NUL.
        pair.pattern += Upto(random, 1) == 0 ? std::string("\xFF") : std::string(1, '\0');
        pair.matching += Any(random, kAlphabet);
        break;
      // Half of the draws, 5 to 9, end here. The character may itself be special, such as '%' or
      // '[', and then acts as pattern syntax.
      default: {
        const char32_t c = Any(random, kAlphabet);
        pair.pattern += Utf8({c});
        pair.matching += variant(c);
      }
    }
  }
  return pair;
}

std::u32string Spoilt(std::mt19937& random, std::u32string text) {
  // The position may equal size(), which is right for an insertion at the end; erasing and
  // replacing cut it down to the last character and leave an empty text alone.
  const auto at = [&] {
    return std::uniform_int_distribution<std::size_t>(0, text.size())(random);
  };
  switch (Upto(random, 4)) {
    case 0:
      text.insert(at(), 1, Any(random, kAlphabet));
      break;
    case 1:
      if (!text.empty()) text.erase(std::min(at(), text.size() - 1), 1);
      break;
    case 2:
      if (!text.empty()) text[std::min(at(), text.size() - 1)] = Any(random, kAlphabet);
      break;
    // Draws 3 and 4 leave the text as it was, so two in five still match if the original did.
    default:
      break;
  }
  return text;
}

// A PostgreSQL array literal of texts.
std::string ArrayLiteral(const std::vector<std::string>& items) {
  std::string out = "{";
  for (const std::string& item : items) {
    if (out.size() > 1) out += ',';
    // With every item quoted, commas, braces, spaces, empty texts and the word NULL are read as
    // plain text. Inside the quotes only the quote and the backslash need escaping: a"b goes out
    // as "a\"b".
    out += '"';
    for (const char c : item) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

std::string Printable(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\0') {
      out += "\\0";
    } else if (c == '\n') {
      // A line break, a NUL or an invalid byte would spoil the failure message. 0xFF occurs in no
      // valid UTF-8 character, so other letters pass through whole.
      out += "\\n";
    } else if (static_cast<unsigned char>(c) == 0xFF) {
      out += "\\xFF";
    } else {
      out += c;
    }
  }
  return out;
}

class JetRegexServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA_SKIP_WITHOUT_SERVER();
    database_.emplace();
    connection_.reset(PQconnectdb(database_->Uri().c_str()));
    ASSERT_EQ(PQstatus(connection_.get()), CONNECTION_OK) << PQerrorMessage(connection_.get());
  }

  // The server's `text ~ regex` for each pair, in one statement; empty with a failure if the
  // server refused an expression.
  std::vector<bool> ServerMatches(const std::vector<std::string>& texts,
                                  const std::vector<std::string>& regexes) {
    const std::string textArray = ArrayLiteral(texts);
    const std::string regexArray = ArrayLiteral(regexes);
    // The server reads these as C strings, so a NUL in an item would cut the array short;
    // kAlphabet holds none.
    const char* const values[] = {textArray.c_str(), regexArray.c_str()};
    // unnest pairs the two arrays by position, and the ordinality column with ORDER BY keeps that
    // order, so row i answers texts[i].
    const std::unique_ptr<PGresult, decltype(&PQclear)> result(
        PQexecParams(connection_.get(),
                     "SELECT t ~ r FROM unnest($1::text[], $2::text[]) WITH ORDINALITY AS "
                     "u(t, r, i) ORDER BY i",
                     2, nullptr, values, nullptr, nullptr, 0),
        &PQclear);
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
      ADD_FAILURE() << "The server refused a batch: " << PQerrorMessage(connection_.get());
      // The empty result fails the caller's size check, which stops the test before it indexes the
      // answers.
      return {};
    }
    std::vector<bool> out;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
      // Results are asked for in text format, where a boolean is 't' or 'f'.
      out.push_back(PQgetvalue(result.get(), row, 0)[0] == 't');
    }
    return out;
  }

  // For statements that return no rows. A failed ASSERT leaves only this method; the calling test
  // goes on.
  void Exec(const char* statement) {
    const std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(connection_.get(), statement),
                                                               &PQclear);
    ASSERT_EQ(PQresultStatus(result.get()), PGRES_COMMAND_OK) << PQerrorMessage(connection_.get());
  }

  // Declared before the connection, so that the connection is closed first when the fixture is
  // destroyed.
  std::optional<ServerDatabase> database_;
  std::unique_ptr<PGconn, decltype(&PQfinish)> connection_{nullptr, &PQfinish};
};

TEST_F(JetRegexServerTest, ServerAgreesWithJetOnRandomPatternsAndTexts) {
  const char* given = std::getenv("VELMORA_SEED");
  const unsigned seed = given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10))
                                         : std::random_device{}();
  std::cout << "Seed " << seed << " (VELMORA_SEED repeats it)\n";
  std::mt19937 random(seed);
  int matched = 0;
  int refused = 0;
  for (int batch = 0; batch < 4; ++batch) {
    std::vector<std::string> patterns, texts, regexes;
    std::vector<bool> jet;
    // Each accepted pattern adds eight texts, so 375 of them fill a batch with exactly 3000 pairs,
    // and four batches make the 12000 reported at the end.
    while (texts.size() < 3000) {
      const Pair pair = RandomPair(random);
      std::string regex;
      try {
        regex = JetLikeRegex(pair.pattern);
      } catch (const EngineError&) {
        // A pattern refused by the translation must be refused by JetPattern too. The other way
        // round, an exception from JetPattern below escapes and fails the test.
        EXPECT_THROW(JetPattern{pair.pattern}, EngineError) << Printable(pair.pattern);
        ++refused;
        continue;
      }
      const JetPattern pattern(pair.pattern);
      for (int n = 0; n < 8; ++n) {
        // Five texts go through Spoilt; the last three are the unspoilt one repeated.
        const std::u32string text = n < 5 ? Spoilt(random, pair.matching) : pair.matching;
        patterns.push_back(pair.pattern);
        texts.push_back(Utf8(text));
        regexes.push_back(regex);
        jet.push_back(pattern.Matches(texts.back()));
      }
    }
    const std::vector<bool> server = ServerMatches(texts, regexes);
    ASSERT_EQ(server.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      matched += jet[i] ? 1 : 0;
      EXPECT_EQ(server[i], jet[i])
          << "Pattern '" << Printable(patterns[i]) << "', text '" << Printable(texts[i])
          << "', regex '" << regexes[i] << "', seed " << seed;
    }
  }
  std::cout << matched << " of 12000 pairs match, " << refused << " patterns refused\n";
}

// The literal runs of a pattern reach pg_trgm through the letter classes: the index hands over
// only the rows holding the run's trigrams, where an expression it cannot read costs every row.
// pg_trgm needs a LC_CTYPE that knows Cyrillic letters for that; the answers never do.
TEST_F(JetRegexServerTest, TrigramIndexFindsTheRowsByTheLiteralRuns) {
  database_.reset();
  database_.emplace("C.UTF-8");
  connection_.reset(PQconnectdb(database_->Uri().c_str()));
  ASSERT_EQ(PQstatus(connection_.get()), CONNECTION_OK) << PQerrorMessage(connection_.get());
  std::vector<std::string> texts{"Мир и МИР", "мир", "Ёлка в мире", "Straße", "\u212Aelvin"};
  // None of the patterns below matches these rows, so an expression the index could not use would
  // hand over hundreds of candidates.
  for (int n = 1; n <= 300; ++n) texts.push_back("строка " + std::to_string(n));
  Exec("CREATE TABLE texts (body text)");
  const std::string array = ArrayLiteral(texts);
  const char* const rows[] = {array.c_str()};
  const std::unique_ptr<PGresult, decltype(&PQclear)> inserted(
      PQexecParams(connection_.get(), "INSERT INTO texts SELECT unnest($1::text[])", 1, nullptr,
                   rows, nullptr, nullptr, 0),
      &PQclear);
  ASSERT_EQ(PQresultStatus(inserted.get()), PGRES_COMMAND_OK) << PQerrorMessage(connection_.get());
  Exec("CREATE INDEX texts_trigrams ON texts USING gin (body gin_trgm_ops)");
  Exec("ANALYZE texts");
  // On a table this small the planner would rather read every row; this steers it to the index.
  Exec("SET enable_seqscan = off");
  for (const char* pattern : {"%мир%", "%МИР", "мир%", "%и_мир%", "%[ёе]лк%", "%мир[!а]",
                              "%STRASSE%", "%strAßE", "%KELVIN"}) {
    const std::string regex = JetLikeRegex(pattern);
    const char* const values[] = {regex.c_str()};
    // ANALYZE runs the query and reports real row counts. Costs and timings are off so that
    // "(actual rows=" follows the node's name directly, as the searches below expect.
    const std::unique_ptr<PGresult, decltype(&PQclear)> plan(
        PQexecParams(connection_.get(),
                     "EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF, SUMMARY OFF) SELECT * FROM texts "
                     "WHERE body ~ $1",
                     1, nullptr, values, nullptr, nullptr, 0),
        &PQclear);
    ASSERT_EQ(PQresultStatus(plan.get()), PGRES_TUPLES_OK) << PQerrorMessage(connection_.get());
    std::string text;
    for (int row = 0; row < PQntuples(plan.get()); ++row) {
      text += PQgetvalue(plan.get(), row, 0);
      text += '\n';
    }
    const JetPattern jet(pattern);
    const auto expected = std::count_if(texts.begin(), texts.end(),
                                        [&](const std::string& body) { return jet.Matches(body); });
    const std::string found = "Bitmap Heap Scan on texts (actual rows=" + std::to_string(expected);
    EXPECT_NE(text.find(found), std::string::npos) << pattern << ", " << regex << "\n" << text;
    // The rows the index hands over, before the expression is checked on each.
    const std::size_t index = text.find("Bitmap Index Scan on texts_trigrams (actual rows=");
    ASSERT_NE(index, std::string::npos) << text;
    // The first '=' after the node's name is the one of "rows=", and atoi stops at the first
    // character that is no digit.
    const int candidates = std::atoi(text.c_str() + text.find('=', index) + 1);
    // No pattern here matches more than three texts; '%мир%' reaches that with "Мир и МИР", "мир"
    // and "Ёлка в мире".
    EXPECT_LE(candidates, 3) << pattern << ", " << regex << "\n" << text;
  }
}

}  // namespace
}  // namespace velmora::db
