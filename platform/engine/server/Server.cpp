#include "platform/engine/server/Server.h"

#include <libpq-fe.h>

#include <QCoreApplication>
#include <QStringList>
#include <charconv>
#include <cstring>
#include <set>
#include <vector>

#include "platform/engine/Dialect.h"
#include "platform/engine/EngineError.h"
#include "platform/engine/JetRegex.h"
#include "platform/engine/Tokens.h"
#include "platform/engine/server/ServerInternals.h"
#include "platform/text/Message.h"

namespace velmora::db {
namespace {

// Type numbers of the server's built-in types (pg_type.oid), fixed since long ago.
constexpr Oid kBool = 16;
constexpr Oid kBytea = 17;
constexpr Oid kInt8 = 20;
constexpr Oid kInt2 = 21;
constexpr Oid kInt4 = 23;
constexpr Oid kText = 25;
constexpr Oid kOid = 26;
constexpr Oid kFloat4 = 700;
constexpr Oid kFloat8 = 701;
constexpr Oid kBpchar = 1042;
constexpr Oid kVarchar = 1043;
constexpr Oid kNumeric = 1700;

using Result = ServerResult;

// Whether a statement starts as a query does: after a restart it may go again on a new session,
// inside a read-only transaction, where the server refuses it if it writes after all.
bool IsQuery(const std::string& sql) {
  return FirstWord(sql) == "SELECT";
}

std::int64_t Number(const char* text) {
  std::int64_t value = 0;
  std::from_chars(text, text + std::char_traits<char>::length(text), value);
  return value;
}

// The address without a password: the parts a person recognises a server by.
std::string DisplayName(const std::string& address) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(address.c_str(), &error);
  PQfreemem(error);
  if (options == nullptr) return "postgresql://?";
  std::map<std::string, std::string> parts;
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (option->val != nullptr && *option->val != '\0') parts[option->keyword] = option->val;
  }
  PQconninfoFree(options);
  if (parts.contains("service") && !parts.contains("host")) return "service=" + parts["service"];
  std::string name = "postgresql://";
  if (parts.contains("user")) name += parts["user"] + '@';
  name += parts.contains("host") ? parts["host"] : std::string("localhost");
  if (parts.contains("port")) name += ':' + parts["port"];
  return name + '/' + (parts.contains("dbname") ? parts["dbname"] : std::string());
}

class ServerCursor : public Cursor {
 public:
  ServerCursor(Server& server, ServerStatement statement, Result description)
      : server_(server),
        statement_(std::move(statement)),
        description_(std::move(description)),
        bound_(statement_.parameters.size()) {}

  int ParameterCount() const override { return static_cast<int>(bound_.size()); }
  QString ParameterName(int index) const override {
    return statement_.parameters.at(static_cast<std::size_t>(index - 1));
  }
  void Bind(int index, const QVariant& value) override {
    bound_.at(static_cast<std::size_t>(index - 1)) = value;
  }

  void BindBytes(int index, std::string_view bytes) override {
    bound_.at(static_cast<std::size_t>(index - 1)) =
        QVariant(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
  }
  ~ServerCursor() override { CloseBlocks(); }

  bool Step() override {
    if (!result_) {
      if (!cursor_.empty()) {
        Declare();
        Fetch();
      } else {
        Run();
      }
      row_ = 0;
    } else if (++row_ == PQntuples(result_.get()) && open_) {
      Fetch();
      row_ = 0;
    }
    return row_ < PQntuples(result_.get());
  }
  void ReadInBlocks() override {
    static int cursors = 0;
    cursor_ = "velmora_rows_" + std::to_string(++cursors);
  }
  void Reset() override {
    CloseBlocks();
    result_.reset();
    row_ = -1;
  }

  int ColumnCount() const override { return PQnfields(Shape()); }
  QString ColumnName(int column) const override {
    return QString::fromUtf8(PQfname(Shape(), column));
  }
  Field Describe(int column) override;
  QVariant Value(int column) const override;
  std::int64_t Int(int column) const override { return Value(column).toLongLong(); }
  QString Sql() const override { return statement_.sql; }

 private:
  const PGresult* Shape() const { return result_ ? result_.get() : description_.get(); }
  void Run() { Execute(server_, statement_.sql.toStdString()); }
  void Execute(Server& session, const std::string& sql);
  void Declare();
  void Fetch();
  void CloseBlocks() noexcept;
  [[noreturn]] void Failed(Server& session, const std::string& sql);
  [[noreturn]] static void RefuseZeroByte(const Server& session, const std::string& sql);
  Server& Reading() { return reader_ ? *reader_ : server_; }

  static constexpr int kBlockRows = 8192;

  Server& server_;
  ServerStatement statement_;
  Result description_;
  std::vector<QVariant> bound_;
  Result result_;
  int row_ = -1;
  // Set by ReadInBlocks; open_ while the server holds the cursor.
  std::string cursor_;
  bool open_ = false;
  // The session of its own the cursor is read in, when it has one.
  std::unique_ptr<Server> reader_;
};

// In a session of its own, the cursor lives in a read-only transaction open while it is read:
// the server then gives the first block at once. A cursor kept past its transaction instead
// (inside the caller's transaction, which another session could not see, or when no other session
// can be had) is computed whole when it is declared.
void ServerCursor::Declare() {
  reader_ = server_.TakeReader();
  std::string declare = "DECLARE " + cursor_ + " NO SCROLL CURSOR ";
  if (reader_) {
    try {
      reader_->Execute("BEGIN READ ONLY", Server::Resend::Freely);
    } catch (const EngineError&) {
      reader_.reset();
    }
  }
  if (!reader_) declare += "WITH HOLD ";
  Execute(Reading(), declare + "FOR " + statement_.sql.toStdString());
  open_ = true;
}

void ServerCursor::Fetch() {
  const std::string fetch = "FETCH FORWARD " + std::to_string(kBlockRows) + " FROM " + cursor_;
  result_ = Reading().Exchange(fetch, Server::Resend::Never,
                               [&fetch](pg_conn* c) { return PQsendQuery(c, fetch.c_str()); });
  if (PQresultStatus(result_.get()) != PGRES_TUPLES_OK) Failed(Reading(), fetch);
  if (PQntuples(result_.get()) < kBlockRows) CloseBlocks();
}

// A session that fails or is stopped here is left as it is: its cursor goes with it.
void ServerCursor::CloseBlocks() noexcept {
  if (!std::exchange(open_, false)) return;
  if (reader_) {
    // Ending the transaction closes the cursor.
    try {
      if (reader_->Connected()) {
        reader_->Commit();
        server_.ReturnReader(std::move(reader_));
      }
    } catch (...) {
    }
    reader_.reset();
    return;
  }
  if (!server_.Connected()) return;
  try {
    server_.Execute("CLOSE " + cursor_, Server::Resend::Never);
  } catch (...) {
  }
}

// A reader session is given up with its failed transaction.
void ServerCursor::Failed(Server& session, const std::string& sql) {
  result_.reset();
  open_ = false;
  if (&session == reader_.get()) {
    const std::unique_ptr<Server> failed = std::move(reader_);
    failed->Fail(sql);
  }
  session.Fail(sql);
}

void ServerCursor::RefuseZeroByte(const Server& session, const std::string& sql) {
  throw EngineError(
      text::Message(QCoreApplication::translate(
                        "Server",
                        "Сервер каталога %1 не хранит в тексте символ с кодом 0 (нулевой байт): "
                        "текст с ним был бы обрезан, поэтому запрос не выполнен."),
                    {session.Name()}),
      text::Message(QCoreApplication::translate("Connection", "Запрос: %1"), {sql}));
}

// Parameters go as text the server reads by context (a Boolean column takes "1" as well as
// "true"), binary values as bytea.
void ServerCursor::Execute(Server& session, const std::string& sql) {
  const std::size_t n = bound_.size();
  std::vector<QByteArray> values(n);
  std::vector<const char*> pointers(n, nullptr);
  std::vector<int> lengths(n, 0);
  std::vector<int> formats(n, 0);
  std::vector<Oid> types(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const QVariant& value = bound_[i];
    if (!value.isValid() || value.isNull()) continue;
    if (statement_.patterns[i]) {
      values[i] = QByteArray::fromStdString(JetLikeRegex(value.toString().toStdString()));
    } else if (value.typeId() == QMetaType::QByteArray) {
      // Shares the bytes (of a BindBytes too) rather than copying them.
      values[i] = *static_cast<const QByteArray*>(value.constData());
      formats[i] = 1;
      types[i] = kBytea;
    } else if (value.typeId() == QMetaType::Bool) {
      values[i] = value.toBool() ? "true" : "false";
    } else {
      values[i] = value.toString().toUtf8();
    }
    // libpq takes a text parameter up to its first zero byte, and a server's text cannot hold
    // one: such a text is refused whole rather than cut.
    if (formats[i] == 0 && values[i].contains('\0')) RefuseZeroByte(session, sql);
    pointers[i] = values[i].constData();
    lengths[i] = static_cast<int>(values[i].size());
  }
  const Server::Resend resend = IsQuery(sql) ? Server::Resend::ReadOnly : Server::Resend::Never;
  result_ = session.Exchange(sql, resend, [&](pg_conn* c) {
    return PQsendQueryParams(c, sql.c_str(), static_cast<int>(n), types.data(), pointers.data(),
                             lengths.data(), formats.data(), 0);
  });
  const ExecStatusType status = PQresultStatus(result_.get());
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) Failed(session, sql);
  server_.SetChanges(Number(PQcmdTuples(result_.get())));
}

Field ServerCursor::Describe(int column) {
  const PGresult* shape = Shape();
  Field field;
  field.name = QString::fromUtf8(PQfname(shape, column));
  const Oid type = PQftype(shape, column);
  if (const Oid table = PQftable(shape, column); table != InvalidOid) {
    const Server::Table& info = server_.TableInfo(table);
    const auto found = info.columns.find(PQftablecol(shape, column));
    if (found != info.columns.end()) {
      field.table = info.name;
      field.column = found->second.name;
      field.isKey = found->second.key;
    }
  }
  const int modifier = PQfmod(shape, column);
  if ((type == kVarchar || type == kBpchar) && modifier >= 4) field.size = modifier - 4;
  const bool unbounded = field.size == 0 && !field.column.isEmpty();
  field.isBlob = unbounded && type == kBytea;
  field.isLong = field.isBlob || (unbounded && (type == kText || type == kVarchar));
  return field;
}

QVariant ServerCursor::Value(int column) const {
  const PGresult* result = result_.get();
  if (PQgetisnull(result, row_, column) != 0) return {};
  const char* text = PQgetvalue(result, row_, column);
  switch (PQftype(result, column)) {
    case kBool:
      return QVariant::fromValue<qint64>(text[0] == 't' ? 1 : 0);
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid:
      return QVariant::fromValue<qint64>(Number(text));
    case kFloat4:
    case kFloat8:
    case kNumeric:
      return QString::fromLatin1(text).toDouble();
    case kBytea: {
      std::size_t size = 0;
      unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &size);
      QByteArray value(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size));
      PQfreemem(bytes);
      return value;
    }
    default:
      return QString::fromUtf8(text, PQgetlength(result, row_, column));
  }
}

}  // namespace

namespace {

// A server's value up to this size (every package part, every package kept in its row) is read
// in one step: reading megabytes in pieces costs the server several times as much.
constexpr std::int64_t kWholeServerValue = std::int64_t{8} << 20;

// libpq's message, each line once: it tells every attempt of a connection, and a second attempt
// (without TLS after a refusal over it, for one) fails as the first did.
std::string LibpqMessage(const PGconn* connection) {
  const std::string message = PQerrorMessage(connection);
  std::set<std::string_view> seen;
  std::string said;
  std::size_t start = 0;
  while (start < message.size()) {
    std::size_t end = message.find('\n', start);
    end = end == std::string::npos ? message.size() : end + 1;
    const std::string_view line = std::string_view(message).substr(start, end - start);
    if (seen.insert(line).second) said += line;
    start = end;
  }
  return said;
}

class ServerBlob final : public BlobHandle {
 public:
  ServerBlob(Server& server, std::string table, std::string column, std::int64_t key,
             std::int64_t size)
      : server_(server),
        table_(QString::fromStdString(table)),
        column_(QString::fromStdString(column)),
        key_(key),
        size_(size) {}

  std::int64_t Size() const override { return size_; }

  void Read(char* into, int size, int offset) const override {
    if (size_ > kWholeServerValue) {
      server_.ReadValue(table_, column_, key_, static_cast<std::uint64_t>(offset),
                        static_cast<std::size_t>(size), into);
      return;
    }
    if (!whole_) whole_ = server_.ReadWholeValue(table_, column_, key_);
    const std::string_view bytes = whole_ ? whole_->Bytes() : std::string_view();
    // Another client may have written the row since it was opened.
    if (bytes.size() != static_cast<std::size_t>(size_) || offset < 0 || size < 0 ||
        static_cast<std::size_t>(offset) + static_cast<std::size_t>(size) > bytes.size()) {
      throw EngineError(Translated(
          QT_TRANSLATE_NOOP("Server", "%1: значение %2 в таблице %3 изменилось, пока его читали"),
          {server_.Name(), column_.toStdString(), table_.toStdString()}));
    }
    std::memcpy(into, bytes.data() + offset, static_cast<std::size_t>(size));
  }

  void Write(const char*, int, int) override {
    throw EngineError(
        Translated(QT_TRANSLATE_NOOP("Server", "%1: значение %2 нельзя записать по частям"),
                   {server_.Name(), column_.toStdString()}));
  }

 private:
  Server& server_;
  QString table_;
  QString column_;
  std::int64_t key_;
  std::int64_t size_;
  // A value of up to a package part, read whole at the first read.
  mutable std::shared_ptr<const ServerValue> whole_;
};

}  // namespace

void Server::CancelFree::operator()(pg_cancel* cancel) const {
  PQfreeCancel(cancel);
}

Features Server::Features() {
  db::Features features;
  features.sql = SqlDialect::PostgreSql;
  features.valuesBoundedAlone = true;
  return features;
}

std::unique_ptr<Backend> Server::OpenAnother() const {
  auto another = std::make_unique<Server>(address_);
  another->SetPassword(password_);
  return another;
}

bool Server::HasTable(const QString& name) {
  const CursorPtr exists =
      Prepare("SELECT 1 FROM pg_tables WHERE schemaname=current_schema() AND tablename=?");
  exists->Bind(1, name);
  return exists->Step();
}

std::unique_ptr<BlobHandle> Server::OpenBlob(const std::string& table, const std::string& column,
                                             std::int64_t rowid, bool writable) {
  if (writable) return nullptr;
  const std::int64_t size =
      ValueLength(QString::fromStdString(table), QString::fromStdString(column), rowid);
  if (size < 0) return nullptr;
  return std::make_unique<ServerBlob>(*this, table, column, rowid, size);
}

void Server::Rollback() noexcept {
  // A session that is gone took its transaction with it.
  if (!Connected()) return;
  try {
    Execute("ROLLBACK", Resend::Never);
  } catch (...) {
  }
}

void Server::Interrupt() noexcept {
  const std::scoped_lock lock(cancelMutex_);
  if (!cancel_) return;
  char error[256];
  PQcancel(cancel_.get(), error, sizeof error);
}

Server::Server(std::string address) : address_(std::move(address)), name_(DisplayName(address_)) {}

Server::~Server() = default;

// libpq's keyword form ("host=db dbname=articles") begins with one of its keywords; a file of
// such a name is named with its folder ("./dbname=x"). A form libpq cannot read goes to libpq
// all the same, which then says what is wrong with it.
bool Server::IsAddress(std::string_view name) {
  if (name.starts_with("postgresql://") || name.starts_with("postgres://")) return true;
  const std::size_t equals = name.find('=');
  if (equals == std::string_view::npos) return false;
  std::string_view keyword = name.substr(0, equals);
  while (keyword.ends_with(' ')) keyword.remove_suffix(1);
  static const std::set<std::string, std::less<>> keywords = [] {
    std::set<std::string, std::less<>> all;
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse("", &error);
    PQfreemem(error);
    for (const PQconninfoOption* option = options; option != nullptr && option->keyword != nullptr;
         ++option) {
      all.emplace(option->keyword);
    }
    PQconninfoFree(options);
    return all;
  }();
  return keywords.contains(keyword);
}

bool Server::Connected() const {
  return connection_ != nullptr && PQstatus(connection_.get()) == CONNECTION_OK;
}

void Server::Close() {
  readOnlyReason_.reset();
  readers_.clear();
  {
    const std::scoped_lock lock(cancelMutex_);
    cancel_.reset();
  }
  connection_.reset();
  tables_.clear();
  keys_.clear();
}

void Server::SetPassword(const std::string& password) {
  password_ = password;
}

pg_conn* Server::Handle() {
  if (Connected()) return connection_.get();
  if (waiting_) Busy();
  // A session that ended (a restarted server) is made again; its tables and rights may have
  // changed.
  tables_.clear();
  keys_.clear();
  readOnlyReason_.reset();
  std::vector<std::string> keywords;
  std::vector<std::string> values;
  // Before the address, which sets its own where it has them.
  for (auto& [keyword, value] : DefaultLimits(address_)) {
    keywords.push_back(std::move(keyword));
    values.push_back(std::move(value));
  }
  keywords.insert(keywords.end(), {"dbname", "client_encoding", "application_name"});
  values.insert(values.end(), {address_, "UTF8", "Velmora"});
  if (!password_.empty()) {
    keywords.emplace_back("password");
    values.push_back(password_);
  }
  Session connection = Connect(keywords, values);
  if (connection == nullptr)
    throw EngineError(Translated(QT_TRANSLATE_NOOP("Server", "%1: не хватило памяти"), {name_}));
  if (PQstatus(connection.get()) != CONNECTION_OK) {
    const std::string why = LibpqMessage(connection.get());
    // A password typed in a window that the server refused is asked for again.
    const bool typedAndRefused =
        !password_.empty() && PQconnectionUsedPassword(connection.get()) != 0;
    if (PQconnectionNeedsPassword(connection.get()) != 0 || typedAndRefused) {
      password_.clear();
      throw PasswordNeeded(text::Message(
          QCoreApplication::translate("Server", "Сервер каталога %1 просит пароль"), {name_}));
    }
    throw EngineError(text::Message(
        QCoreApplication::translate("Server", "Не удалось подключиться к серверу каталога %1: %2"),
        {name_, why}));
  }
  // What the server says beside a statement (a warning, the notice of a session it ends while
  // idle) reaches the user through the statement that fails, never as raw text on stderr.
  PQsetNoticeProcessor(
      connection.get(), [](void*, const char*) {}, nullptr);
  // Sent without waiting, so that a server that stops reading holds nothing up.
  PQsetnonblocking(connection.get(), 1);
  {
    const std::scoped_lock lock(cancelMutex_);
    cancel_.reset(PQgetCancel(connection.get()));
  }
  connection_ = std::move(connection);
  const char* quiet = "SET client_min_messages=warning";
  if (!Succeeded(SendAndWait([quiet](pg_conn* c) { return PQsendQuery(c, quiet); }, false).get())) {
    Fail(quiet);
  }
  return connection_.get();
}

void Server::Fail(const std::string& context) {
  const std::string why = connection_ ? LibpqMessage(connection_.get()) : "not connected";
  if (!Connected()) {
    Drop();
    Lost(why, false);
  }
  std::string detail = name_ + ": " + why;
  while (!detail.empty() && detail.back() == '\n') detail.pop_back();
  if (!context.empty()) {
    detail += '\n';
    detail += text::Message(QCoreApplication::translate("Connection", "Запрос: %1"), {context});
  }
  throw EngineError(
      Translated(QT_TRANSLATE_NOOP("Server", "Сервер каталога %1 не выполнил запрос."), {name_}),
      detail);
}

CursorPtr Server::TryPrepare(const std::string& sql) {
  ServerStatement statement = TranslateForServer(QString::fromStdString(sql));
  const std::string text = statement.sql.toStdString();
  // Preparing executes nothing: a query's goes again on a new session after a restart.
  const Result prepared =
      Exchange("PREPARE", IsQuery(text) ? Resend::Freely : Resend::Never,
               [&text](pg_conn* c) { return PQsendPrepare(c, "", text.c_str(), 0, nullptr); });
  if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
    if (!Connected()) Fail(text);
    return nullptr;
  }
  Result description =
      Exchange("DESCRIBE", Resend::Never, [](pg_conn* c) { return PQsendDescribePrepared(c, ""); });
  if (PQresultStatus(description.get()) != PGRES_COMMAND_OK) Fail(text);
  return std::make_unique<ServerCursor>(*this, std::move(statement), std::move(description));
}

CursorPtr Server::Prepare(const std::string& sql) {
  CursorPtr cursor = TryPrepare(sql);
  if (!cursor) Fail(TranslateForServer(QString::fromStdString(sql)).sql.toStdString());
  return cursor;
}

std::int64_t Server::ValueLength(const QString& table, const QString& column, std::int64_t key) {
  const std::string sql =
      QStringLiteral("SELECT length(%1) FROM %2 WHERE %3=$1")
          .arg(QuoteIdentifier(column), QuoteIdentifier(table), KeyColumn(table))
          .toStdString();
  const std::string number = std::to_string(key);
  const char* values[] = {number.c_str()};
  const Result result = Exchange(sql, Resend::Freely, [&](pg_conn* c) {
    return PQsendQueryParams(c, sql.c_str(), 1, nullptr, values, nullptr, nullptr, 0);
  });
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) Fail(sql);
  if (PQntuples(result.get()) == 0 || PQgetisnull(result.get(), 0, 0) != 0) return -1;
  return Number(PQgetvalue(result.get(), 0, 0));
}

void Server::ReadValue(const QString& table, const QString& column, std::int64_t key,
                       std::uint64_t offset, std::size_t size, char* into) {
  const std::string sql =
      QStringLiteral("SELECT substring(%1 from $2 for $3) FROM %2 WHERE %3=$1")
          .arg(QuoteIdentifier(column), QuoteIdentifier(table), KeyColumn(table))
          .toStdString();
  const std::string number = std::to_string(key);
  const std::string from = std::to_string(offset + 1);
  const std::string count = std::to_string(size);
  const char* values[] = {number.c_str(), from.c_str(), count.c_str()};
  // Binary, so that the bytes arrive as they are, not spelled in hex.
  const Result result = Exchange(sql, Resend::Freely, [&](pg_conn* c) {
    return PQsendQueryParams(c, sql.c_str(), 3, nullptr, values, nullptr, nullptr, 1);
  });
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) Fail(sql);
  if (PQntuples(result.get()) == 0 ||
      static_cast<std::size_t>(PQgetlength(result.get(), 0, 0)) != size) {
    throw EngineError(Translated(
        QT_TRANSLATE_NOOP("Server", "%1: значение %2 в таблице %3 изменилось, пока его читали"),
        {name_, column.toStdString(), table.toStdString()}));
  }
  std::memcpy(into, PQgetvalue(result.get(), 0, 0), size);
}

std::shared_ptr<const ServerValue> Server::ReadWholeValue(const QString& table,
                                                          const QString& column, std::int64_t key) {
  const std::string sql =
      QStringLiteral("SELECT %1 FROM %2 WHERE %3=$1")
          .arg(QuoteIdentifier(column), QuoteIdentifier(table), KeyColumn(table))
          .toStdString();
  const std::string number = std::to_string(key);
  const char* values[] = {number.c_str()};
  Result result = Exchange(sql, Resend::Freely, [&](pg_conn* c) {
    return PQsendQueryParams(c, sql.c_str(), 1, nullptr, values, nullptr, nullptr, 1);
  });
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) Fail(sql);
  if (PQntuples(result.get()) == 0 || PQgetisnull(result.get(), 0, 0) != 0) return nullptr;
  return std::shared_ptr<const ServerValue>(new ServerValue(std::move(result)));
}

std::string_view ServerValue::Bytes() const {
  return {PQgetvalue(result_.get(), 0, 0),
          static_cast<std::size_t>(PQgetlength(result_.get(), 0, 0))};
}

std::unique_ptr<Server> Server::TakeReader() {
  if (PQtransactionStatus(Handle()) != PQTRANS_IDLE) return nullptr;
  if (!readers_.empty()) {
    std::unique_ptr<Server> reader = std::move(readers_.back());
    readers_.pop_back();
    return reader;
  }
  auto reader = std::make_unique<Server>(address_);
  reader->SetPassword(password_);
  try {
    reader->Handle();
  } catch (const EngineError&) {
    // A server at its limit of sessions still serves the list from this one.
    return nullptr;
  }
  return reader;
}

void Server::ReturnReader(std::unique_ptr<Server> reader) {
  if (readers_.size() < kIdleReaders) readers_.push_back(std::move(reader));
}

std::int64_t Server::LastInsertRowid() {
  const char* sql = "SELECT lastval()";
  // The session's own value: a new session has none.
  const Result result =
      Exchange(sql, Resend::Never, [sql](pg_conn* c) { return PQsendQuery(c, sql); });
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) Fail("SELECT lastval()");
  return Number(PQgetvalue(result.get(), 0, 0));
}

std::string Server::ReadOnlyReason() {
  pg_conn* connection = Handle();
  if (readOnlyReason_) return *readOnlyReason_;
  // The first right the role lacks on a table or sequence of its schemas: a write needs INSERT,
  // UPDATE and DELETE on every table (a delete reaches the parts of packages through a trigger)
  // and USAGE or SELECT on every sequence (lastval() after an insert). A role with no right on
  // any table was given no catalogue at all: its first read says so. The record of the schema's
  // version is written by upgrades alone, which ask their own rights.
  const char* sql =
      "WITH t AS (SELECT c.oid, c.relkind, c.relname FROM pg_class c "
      "JOIN pg_namespace n ON n.oid=c.relnamespace "
      "WHERE n.nspname=ANY(current_schemas(false)) AND c.relkind IN ('r','S') "
      "AND c.relname<>'velmora_schema') "
      "SELECT current_user, current_setting('transaction_read_only')='on', m.privilege, "
      "m.relkind='S', m.relname FROM (SELECT 1) one LEFT JOIN LATERAL ("
      "SELECT p.privilege, t.relkind, t.relname FROM t "
      "JOIN (VALUES ('r','INSERT',1),('r','UPDATE',2),('r','DELETE',3),('S','USAGE',4)) "
      "p(kind,privilege,rank) ON p.kind=t.relkind::text "
      "WHERE NOT CASE WHEN t.relkind='S' "
      "THEN has_sequence_privilege(t.oid,'USAGE') OR has_sequence_privilege(t.oid,'SELECT') "
      "ELSE has_table_privilege(t.oid,p.privilege) END AND EXISTS (SELECT 1 FROM t given "
      "WHERE given.relkind='r' AND has_table_privilege(given.oid,'SELECT,INSERT,UPDATE,DELETE')) "
      "ORDER BY t.oid, p.rank LIMIT 1) m ON true";
  const Result result(PQexec(connection, sql));
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK || PQntuples(result.get()) != 1) Fail(sql);
  const auto text = [&result](int column) {
    return std::string(PQgetvalue(result.get(), 0, column));
  };
  std::string reason;
  if (text(1) == "t") {
    reason = Translated(QT_TRANSLATE_NOOP("Server", "сервер принимает только чтение"), {});
  } else if (PQgetisnull(result.get(), 0, 2) == 0) {
    reason = Translated(
        text(3) == "t"
            ? QT_TRANSLATE_NOOP("Server",
                                "роль %1 может только читать его: у неё нет права %2 на "
                                "последовательность «%3»")
            : QT_TRANSLATE_NOOP(
                  "Server", "роль %1 может только читать его: у неё нет права %2 на таблицу «%3»"),
        {text(0), text(2), text(4)});
  }
  readOnlyReason_ = reason;
  return reason;
}

const Server::Table& Server::TableInfo(unsigned oid) {
  if (const auto found = tables_.find(oid); found != tables_.end()) return found->second;
  const std::string number = std::to_string(oid);
  const char* values[] = {number.c_str()};
  const char* sql =
      "SELECT c.relname, a.attnum, a.attname, EXISTS(SELECT 1 FROM pg_index i WHERE "
      "i.indrelid=c.oid AND i.indisprimary AND i.indnatts=1 AND i.indkey[0]=a.attnum) "
      "FROM pg_class c JOIN pg_attribute a ON a.attrelid=c.oid "
      "WHERE c.oid=$1::oid AND a.attnum>0 AND NOT a.attisdropped";
  const Result result = Exchange(sql, Resend::Freely, [&](pg_conn* c) {
    return PQsendQueryParams(c, sql, 1, nullptr, values, nullptr, nullptr, 0);
  });
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) Fail(sql);
  Table table;
  for (int row = 0; row < PQntuples(result.get()); ++row) {
    table.name = QString::fromUtf8(PQgetvalue(result.get(), row, 0));
    table.columns[static_cast<int>(Number(PQgetvalue(result.get(), row, 1)))] = {
        QString::fromUtf8(PQgetvalue(result.get(), row, 2)),
        *PQgetvalue(result.get(), row, 3) == 't'};
  }
  return tables_.emplace(oid, std::move(table)).first->second;
}

QString Server::KeyColumn(const QString& table) {
  if (const auto found = keys_.find(table); found != keys_.end()) return found->second;
  const std::string name = QuoteIdentifier(table).toStdString();
  const char* values[] = {name.c_str()};
  const char* sql =
      "SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid=i.indrelid AND "
      "a.attnum=i.indkey[0] WHERE i.indrelid=to_regclass($1) AND i.indisprimary AND i.indnatts=1";
  const Result result = Exchange(sql, Resend::Freely, [&](pg_conn* c) {
    return PQsendQueryParams(c, sql, 1, nullptr, values, nullptr, nullptr, 0);
  });
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) Fail(sql);
  // A table without a key yet may get one later in the session; a key, once there, stays.
  if (PQntuples(result.get()) == 0) return {};
  return keys_[table] = QuoteIdentifier(QString::fromUtf8(PQgetvalue(result.get(), 0, 0)));
}

}  // namespace velmora::db
