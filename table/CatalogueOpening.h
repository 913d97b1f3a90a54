#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "platform/work/Progress.h"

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
  // Something worth knowing that needs no answer and must not stop the user.
  virtual void Note(const QString& message) = 0;
  // Runs `work` on a thread of its own while `caption` shows its progress with a Cancel, which
  // reaches the work through its progress; throws what the work throws, WorkCancelled included.
  virtual void RunLong(const QString& caption,
                       const std::function<void(work::Progress&)>& work) = 0;
};

// What opening does about a catalogue file that does not exist yet: offer to create it, or, for
// the user's own catalogue, which no one has to name, create it and note where it lives.
enum class MissingFile { Offer, Create };

// Opens the catalogue of a connection before its lists are read: connects, asking for a password
// for as long as the server wants one; offers to create the catalogue where there is none yet (a
// file that does not exist, a server's database without the table of articles), or creates the
// file as `missingFile` says, or says which right the role lacks to create it; refuses a
// catalogue of a newer schema version and upgrades an older one (a file after a checked copy, a
// server's when its administrator agrees; one that is not upgraded opens as it is, what it lacks
// made by the first who may); and says, once, when the catalogue can only be read.
class CatalogueOpening {
 public:
  CatalogueOpening(db::Connection& connection, OpeningQuestions& questions,
                   MissingFile missingFile = MissingFile::Offer);

  // True when the catalogue is connected and its lists may be read; false when the user declined
  // to create the catalogue a server's database lacks, or the role may not create it. Throws
  // PasswordNeeded when the user cancels the password, and EngineError when the catalogue cannot
  // be opened, among them a file the user declined to create and a catalogue newer than this
  // Velmora.
  bool Open();

 private:
  void OfferFile();
  void Connect();
  bool OfferInDatabase();
  void UpgradeWhenOlder();

  db::Connection& connection_;
  OpeningQuestions& questions_;
  MissingFile missingFile_;
};

}  // namespace velmora::table
