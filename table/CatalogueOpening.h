#pragma once

#include <QString>
#include <optional>
#include <string>

namespace velmora::db {
class Connection;
}

namespace velmora::table {

// What opening a catalogue asks the user, answered by dialogs in the program and by a script in
// tests.
class OpeningQuestions {
 public:
  virtual ~OpeningQuestions() = default;
  // A password, typed unseen; nullopt when the user cancels.
  virtual std::optional<std::string> AskPassword(const QString& question) = 0;
  // True when the user agrees.
  virtual bool Confirm(const QString& question) = 0;
  virtual void Tell(const QString& message) = 0;
};

// Opens the catalogue of a connection before its lists are read: connects, asking for a password
// for as long as the server wants one; offers to create the catalogue where there is none yet (a
// file that does not exist, a server's database without the table of articles), or says which
// right the role lacks to create it; makes what an older catalogue lacks; and says, once, when
// the catalogue can only be read.
class CatalogueOpening {
 public:
  CatalogueOpening(db::Connection& connection, OpeningQuestions& questions);

  // True when the catalogue is connected and its lists may be read; false when the user declined
  // to create the catalogue a server's database lacks, or the role may not create it. Throws
  // PasswordNeeded when the user cancels the password, and EngineError when the catalogue cannot
  // be opened, among them a file the user declined to create.
  bool Open();

 private:
  void OfferFile();
  void Connect();
  bool OfferInDatabase();

  db::Connection& connection_;
  OpeningQuestions& questions_;
};

}  // namespace velmora::table
