#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/engine/Backend.h"
#include "platform/engine/Cursor.h"

struct pg_cancel;
struct pg_conn;
struct pg_result;

namespace velmora::db {

struct ResultClear {
  void operator()(pg_result* result) const;
};
using ServerResult = std::unique_ptr<pg_result, ResultClear>;

// A binary value read whole from a server; its bytes live as long as it does.
class ServerValue {
 public:
  std::string_view Bytes() const;

 private:
  friend class Server;
  explicit ServerValue(ServerResult result) : result_(std::move(result)) {}
  ServerResult result_;
};

// A catalogue kept by a PostgreSQL server, reached through libpq. The address is a libpq
// connection string: a postgresql:// URI or keywords such as "service=NAME". Credentials come
// from libpq's own sources (the password file, the service file, PG* variables) or from
// SetPassword; the password is never part of a message or of Name().
class Server final : public Backend {
 public:
  explicit Server(std::string address);
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Whether `name` addresses a server rather than naming a file.
  static bool IsAddress(std::string_view name);
  static db::Features Features();
  // The time limits a session gets where the address, its service file and libpq's environment
  // set none: keywords and values for libpq.
  static std::vector<std::pair<std::string, std::string>> DefaultLimits(const std::string& address);

  // The address without any password, for messages and titles.
  const std::string& Name() const override { return name_; }
  db::Features Can() const override { return Features(); }
  bool Connected() const override;
  void Open() override { Handle(); }
  void Close() override;
  // Used for this session and those opened like it; kept in memory, never written anywhere.
  void SetPassword(const std::string& password) override;
  std::unique_ptr<Backend> OpenAnother() const override;
  // Throws EngineError when the server cannot be reached; PasswordNeeded when it asks for a
  // password that libpq has none for.
  pg_conn* Handle();

  CursorPtr Prepare(const std::string& sql) override;
  // Null when the server refuses the statement.
  CursorPtr TryPrepare(const std::string& sql) override;
  // Runs statements that return no rows, several separated by semicolons.
  void Execute(const std::string& script) override { Execute(script, Resend::Never); }

  // What may be done with a statement when the session turns out to have ended while it was idle
  // (a restarted server): nothing (it belongs to a write: the user is asked to repeat it), send it
  // again as it is on a new session (it belongs to a read and executes nothing, or is one of
  // Velmora's own reads), or send it again inside a read-only transaction (a query: the server
  // refuses it there if it writes after all).
  enum class Resend { Never, Freely, ReadOnly };
  // Sends `sql` by `send` (a PQsend function; `sql` also tells whether the statement may commit
  // what it writes) and waits for its result: the thread's observer is
  // told while the server takes longer than a moment, and when it asks to stop, the statement is
  // cancelled on the server and WorkCancelled thrown once the server has undone it, or once it
  // has not answered for a while (the session is then given up, which undoes it as well). A
  // session that ends on the way throws ConnectionLost, unless `resend` lets the statement go
  // again on a new one. Null when it could not be sent.
  ServerResult Exchange(const std::string& sql, Resend resend,
                        const std::function<int(pg_conn*)>& send);
  void Execute(const std::string& script, Resend resend);
  std::int64_t Changes() override { return changes_; }
  void SetChanges(std::int64_t changes) { changes_ = changes; }
  // The id the last INSERT in this session took from its sequence.
  std::int64_t LastInsertRowid() override;
  QString RowidColumn(const QString& table) override { return KeyColumn(table); }
  bool HasTable(const QString& name) override;
  // Read in pieces, or whole when small; a server's values are never written in place.
  std::unique_ptr<BlobHandle> OpenBlob(const std::string& table, const std::string& column,
                                       std::int64_t rowid, bool writable) override;

  // A write still asks after a restart; a read goes on in a new session.
  void Begin() override { Execute("BEGIN", Resend::Never); }
  void BeginRead() override {
    Execute("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", Resend::Freely);
  }
  void Commit() override { Execute("COMMIT", Resend::Never); }
  void Rollback() noexcept override;

  // The server's bound for one value (1 GB, less the header of a varlena), or a lower one set.
  std::int64_t MaxValueLength() override { return valueLimit_; }
  void LimitValueLength(std::int64_t bytes) override { valueLimit_ = bytes; }
  // Read-only while the server takes no writes (a standby) or the role, given rights on the
  // catalogue at all, may not change every table and sequence of the schemas it works in: a
  // catalogue's database holds the catalogue alone.
  std::string ReadOnlyReason() override;
  void PrepareForWrite() override {}
  void WriteInBulk() override {}
  void Checkpoint() override {}
  // Asks the server to cancel the statement under way.
  void Interrupt() noexcept override;
  std::unique_ptr<TokenFolding> OpenTokenFolding(const std::string&, const std::string&) override {
    return nullptr;
  }
  // A binary or text value of the row of `table` whose key is `key`, read in pieces: its length
  // in bytes (-1 for NULL or no such row), and `size` bytes of it from `offset`.
  std::int64_t ValueLength(const QString& table, const QString& column, std::int64_t key);
  void ReadValue(const QString& table, const QString& column, std::int64_t key,
                 std::uint64_t offset, std::size_t size, char* into);
  // The same value in one step, several times quicker than in pieces for a value of megabytes;
  // for values that may be held in memory whole. Null when the row is gone.
  std::shared_ptr<const ServerValue> ReadWholeValue(const QString& table, const QString& column,
                                                    std::int64_t key);
  // The address to open another session with, and the password given for this one.
  const std::string& Address() const { return address_; }
  const std::string& Password() const { return password_; }

  // A session of its own for reading a long list, kept for the next one when given back; null
  // while this session is inside a transaction (another session would not see its changes) or
  // when no other session can be had.
  std::unique_ptr<Server> TakeReader();
  void ReturnReader(std::unique_ptr<Server> reader);

  // The single-column primary key of `table`, quoted; empty when it has none. Asked once a session.
  QString KeyColumn(const QString& table);

  // Throws EngineError (ConnectionLost when the session is gone) with the server's message.
  [[noreturn]] void Fail(const std::string& context) override;

  // Closes without waiting for a server that does not read.
  struct Closer {
    void operator()(pg_conn* connection) const;
  };
  struct CancelFree {
    void operator()(pg_cancel* cancel) const;
  };

  // Table and column names by the server's numbers, read once.
  struct Column {
    QString name;
    bool key = false;
  };
  struct Table {
    QString name;
    std::map<int, Column> columns;
  };
  const Table& TableInfo(unsigned oid);

 private:
  struct Wait;
  using Session = std::unique_ptr<pg_conn, Closer>;
  using Send = std::function<int(pg_conn*)>;
  // Made on a thread of its own while the thread's observer is told of the wait.
  Session Connect(const std::vector<std::string>& keywords, const std::vector<std::string>& values);
  ServerResult Run(const std::string& sql, Resend resend, const Send& send, bool again);
  // `mayCommit`: the statement commits what it writes, so that a session given up under it may
  // have written it.
  ServerResult SendAndWait(const Send& send, bool mayCommit);
  // Until the socket is ready for `events`; false once a cancelled statement's grace has passed.
  bool AwaitSocket(short events, Wait& wait);
  void Tell(Wait& wait);
  // What a statement the user stopped comes to: the session is given up in every case.
  ServerResult Stopped(ServerResult result, bool answered, bool mayCommit);
  void Drop();
  [[noreturn]] void Lost(const std::string& why, bool mayHaveWritten);
  [[noreturn]] void Busy() const;

  std::string address_;
  std::string name_;
  std::string password_;
  std::unique_ptr<pg_conn, Closer> connection_;
  // Set while this session waits for the server: the event loop turned meanwhile may not use it.
  bool waiting_ = false;
  // Made with each session, used from any thread by Interrupt.
  std::mutex cancelMutex_;
  std::unique_ptr<pg_cancel, CancelFree> cancel_;
  std::int64_t changes_ = 0;
  std::int64_t valueLimit_ = (std::int64_t{1} << 30) - 8;
  std::map<unsigned, Table> tables_;
  std::map<QString, QString> keys_;
  // Asked once a session.
  std::optional<std::string> readOnlyReason_;
  static constexpr std::size_t kIdleReaders = 1;
  std::vector<std::unique_ptr<Server>> readers_;
};

}  // namespace velmora::db
