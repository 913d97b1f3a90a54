/*
 * Starts the reader program as a child process and turns the bytes of its output into checked
 * frames. Next pulls bytes through Fill until a whole frame stands in buffer_; while it waits,
 * Fill also drains the child's error output and watches its memory and its silence. When the
 * output stops early, Ended reaps the child and words the cause from its exit status and kept
 * messages, while a bound that is passed goes to Broken, which kills first and then throws. pid_
 * is the state they share: above zero there is a child still to be killed or reaped, and -1 means
 * there is none.
 */
#include "access/ReaderProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>

#include "access/JetFile.h"

extern char** environ;

namespace velmora::access {
namespace fs = std::filesystem;

namespace {

// Both the longest single poll and the least time between two looks at the child's memory.
constexpr int kLookMs = 100;
// Also how many consumed bytes Next lets pile up in buffer_ before it drops them.
constexpr std::size_t kReadPiece = 64 * 1024;
// What libmdb says first is kept to tell running out of memory from other crashes.
constexpr std::size_t kKeptDiagnostics = 4096;
constexpr int kExitWaitMs = 2000;

std::string Quoted(const fs::path& path) {
  return "«" + path.string() + "»";
}

std::string Unreadable(const fs::path& file, const std::string& cause) {
  return "Файл " + Quoted(file) + " не прочитан: файл повреждён или не является базой Access (" +
         cause + ")";
}

// Rounds up, so a limit is not told as shorter than it is: 5000 ms gives 5, 5001 ms gives 6.
std::string Seconds(int milliseconds) {
  return std::to_string((milliseconds + 999) / 1000) + " с";
}

// The bytes of memory the process holds, as the system counts them; 0 when it cannot tell.
std::uint64_t ResidentBytes(pid_t pid) {
  // The file counts in pages and its second number is the resident part: 25600 pages of 4096 bytes
  // are 100 MiB. A process already gone fails the read, which leads to the 0.
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  statm >> size >> resident;
  return statm ? resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// Compares whole path components, so /a/build2 does not lie within /a/build, as a comparison of
// characters would have it.
bool Within(const fs::path& inner, const fs::path& outer) {
  return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

// A message the reader wrote, as valid UTF-8 whatever its bytes.
std::string Valid(const std::string& bytes) {
  // Qt puts a replacement character where the bytes are not UTF-8.
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
}

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* Get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* Get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

struct Pipe {
  package::UniqueFd read;
  package::UniqueFd write;
};

// Close-on-exec keeps these ends out of other programs started meanwhile; a write end held there
// would hide the end of the stream.
Pipe MakePipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    throw AccessError("Не удалось запустить чтение файла Access: " +
                      std::generic_category().message(errno));
  }
  return {package::UniqueFd(ends[0]), package::UniqueFd(ends[1])};
}

}  // namespace

fs::path ReaderProgram() {
  std::error_code error;
  const fs::path here = fs::read_symlink("/proc/self/exe", error).parent_path();
  if (!error && Within(here, VELMORA_BUILD_TREE)) return VELMORA_READER_BUILT;
  return (here / VELMORA_READER_FROM_PROGRAMS).lexically_normal();
}

ReaderProcess::ReaderProcess(const fs::path& file, std::uint64_t fileSize,
                             const std::vector<std::string>& args, Waiting waiting)
    : file_(file), limits_(stream::LimitsFor(fileSize)), waiting_(std::move(waiting)) {
  // The write ends stay in these locals and close when the constructor returns. Were this process
  // to keep one, read would not report the end of the stream after the child exits.
  Pipe out = MakePipe();
  Pipe err = MakePipe();
  const fs::path program = ReaderProgram();
  std::vector<std::string> words = {program.string(), file.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not change from here until the spawn.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.Get(), out.write.Get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.Get(), err.write.Get(), STDERR_FILENO);
  // Actions run in the order they were added: closing comes after both dup2 calls, which still
  // need the pipes' own descriptors.
  posix_spawn_file_actions_addclosefrom_np(actions.Get(), STDERR_FILENO + 1);
  SpawnAttributes attributes;
  sigset_t defaults;
  // Ignored signals and the signal mask pass through exec, so both are reset for the child.
  // SIGKILL and SIGSTOP are left out because their handling cannot be set.
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(attributes.Get(), &defaults);
  posix_spawnattr_setsigmask(attributes.Get(), &none);
  // A group of its own, so that Ctrl+C reaches the program that waits for it, which ends it.
  posix_spawnattr_setpgroup(attributes.Get(), 0);
  // The attributes set above count only when their flags are given here.
  posix_spawnattr_setflags(attributes.Get(),
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  // posix_spawn returns the error number instead of setting errno. pid_ is unspecified after a
  // failure, hence the reset to -1.
  const int failed =
      posix_spawn(&pid_, program.c_str(), actions.Get(), attributes.Get(), argv.data(), environ);
  if (failed != 0) {
    pid_ = -1;
    throw AccessError("Программа чтения файлов Access " + Quoted(program) +
                      " не запускается: " + std::generic_category().message(failed) +
                      "; Velmora установлена не полностью");
  }
  out_ = std::move(out.read);
  err_ = std::move(err.read);
}

// With pid_ at -1 the memory look and Stop do nothing, while the limits on output and silence hold
// as for a child.
ReaderProcess::ReaderProcess(const fs::path& file, std::uint64_t fileSize, package::UniqueFd stream,
                             Waiting waiting)
    : file_(file),
      limits_(stream::LimitsFor(fileSize)),
      waiting_(std::move(waiting)),
      out_(std::move(stream)) {}

ReaderProcess::~ReaderProcess() {
  Stop();
}

// The end of the stream is an error here even between two frames, so a caller must stop asking
// after the last frame it expects.
ReaderProcess::Frame ReaderProcess::Next() {
  while (buffer_.size() - at_ < stream::kHeaderSize) {
    if (!Fill()) Ended();
  }
  const char kind = buffer_[at_];
  const std::optional<std::size_t> longest = stream::MaxLength(kind);
  // The length is judged before its payload is awaited, so a false one cannot make buffer_ grow.
  // For a Piece the bytes 00 10 00 00 give 4096, which passes; 4097 is refused.
  const std::uint64_t length = stream::ReadLe(std::string_view(buffer_).substr(at_ + 1, 4));
  if (!longest || length > *longest) Broken("программа чтения выдала неверные данные");
  while (buffer_.size() - at_ < stream::kHeaderSize + length) {
    if (!Fill()) Ended();
  }
  Frame frame{static_cast<stream::Kind>(kind),
              buffer_.substr(at_ + stream::kHeaderSize, static_cast<std::size_t>(length))};
  at_ += stream::kHeaderSize + static_cast<std::size_t>(length);
  // Dropping consumed bytes moves the rest of the buffer, so it is done once per 64 KiB or more
  // and not for each small frame.
  if (at_ >= kReadPiece) {
    buffer_.erase(0, at_);
    at_ = 0;
  }
  if (frame.kind == stream::Kind::Failure) {
    Stop();
    throw AccessError(Valid(frame.payload));
  }
  return frame;
}

// Waits for at least one byte of the stream. The silence is measured from the start of this call,
// so time the caller spends between frames does not count, and messages on the error output do not
// restart it.
bool ReaderProcess::Fill() {
  using Clock = std::chrono::steady_clock;
  const auto since = Clock::now();
  auto looked = since;
  for (;;) {
    pollfd ready[2] = {{out_.Get(), POLLIN, 0}, {err_.Get(), POLLIN, 0}};
    // A signal that interrupts poll leaves both revents at 0, and the loop goes on to the checks
    // below.
    if (::poll(ready, 2, kLookMs) < 0 && errno != EINTR) return false;
    // Both pipes must be emptied: a child blocked on a full error pipe would write no more of its
    // stream.
    if (ready[1].revents != 0) Drain();
    // A hang-up counts as ready too, and the read then returns 0 for the end.
    if (ready[0].revents != 0) {
      char piece[kReadPiece];
      const ssize_t got = ::read(out_.Get(), piece, sizeof piece);
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return false;
      if (got > 0) {
        received_ += static_cast<std::uint64_t>(got);
        // Counted over the whole stream, not over what buffer_ holds now.
        if (received_ > limits_.output) {
          Broken("чтение дало больше данных, чем может быть в файле такого размера");
        }
        buffer_.append(piece, static_cast<std::size_t>(got));
        return true;
      }
    }
    const auto now = Clock::now();
    if (now - looked >= std::chrono::milliseconds(kLookMs)) {
      looked = now;
      // The process's own limit on memory holds too, but not where sanitizers reserve the
      // address space.
      if (pid_ > 0 && ResidentBytes(pid_) > limits_.memory) Broken(OutOfMemory());
      if (waiting_) waiting_();
    }
    // Stands outside the look above, so it is tested on every round that brought no data.
    if (now - since > std::chrono::milliseconds(limits_.idleMs)) {
      Broken("чтение не продвигается " + Seconds(limits_.idleMs));
    }
  }
}

void ReaderProcess::Drain() {
  char piece[kReadPiece];
  const ssize_t got = ::read(err_.Get(), piece, sizeof piece);
  if (got <= 0) {
    // At its end the descriptor is given up, or its hang-up would wake every later poll at once
    // and turn the wait into a busy loop.
    if (got == 0 || (errno != EINTR && errno != EAGAIN)) err_.Reset();
    return;
  }
  const std::string_view said(piece, static_cast<std::size_t>(got));
  diagnosticBytes_ += said.size();
  diagnosticLines_ += static_cast<std::uint64_t>(std::count(said.begin(), said.end(), '\n'));
  // Keeps the beginning only: with 4000 bytes kept, a further piece adds at most 96.
  if (kept_.size() < kKeptDiagnostics)
    kept_.append(said.substr(0, kKeptDiagnostics - kept_.size()));
  if (diagnosticBytes_ > limits_.diagnostics) {
    Broken("библиотека чтения выдала больше " + std::to_string(limits_.diagnostics >> 20) +
           " МБ сообщений об ошибках");
  }
}

void ReaderProcess::Ended() {
  if (pid_ < 0) Broken("данные обрываются");
  int status = 0;
  // The reader ends soon after its output does; what it still says meanwhile is taken.
  for (int waited = 0; ::waitpid(pid_, &status, WNOHANG) != pid_; waited += 10) {
    // Each round counts as 10 ms even when a message ends its poll early, so at most 200 rounds
    // pass before giving up. pid_ is still set here, so Broken kills the child.
    if (waited >= kExitWaitMs) Broken("программа чтения не завершается");
    if (err_.Valid()) {
      pollfd ready{err_.Get(), POLLIN, 0};
      if (::poll(&ready, 1, 10) > 0) Drain();
    } else {
      ::usleep(10 * 1000);
    }
  }
  // The child is reaped and the system may give its number to another process, which Stop must not
  // signal.
  pid_ = -1;
  std::string cause;
  // GLib ends the process when malloc fails, saying so.
  const bool outOfMemory = kept_.find("failed to allocate") != std::string::npos ||
                           kept_.find("Cannot allocate memory") != std::string::npos ||
                           (WIFEXITED(status) && WEXITSTATUS(status) == stream::kOutOfMemory);
  // Tested before the signals, because a process that aborts after a failed allocation would
  // otherwise be told as a crash.
  if (outOfMemory) {
    cause = OutOfMemory();
  } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) {
    cause = "чтение заняло больше " + std::to_string(limits_.cpuSeconds) + " с";
  } else if (WIFSIGNALED(status)) {
    // Gives the name without its SIG, such as SEGV, or null for a signal it has no name for; then
    // the number is shown.
    const char* name = ::sigabbrev_np(WTERMSIG(status));
    cause = "программа чтения аварийно завершилась: SIG" +
            (name != nullptr ? std::string(name) : std::to_string(WTERMSIG(status)));
  } else {
    // Exit code 0 comes here too, since the stream stopped while a frame was still wanted.
    cause = "программа чтения завершилась с кодом " + std::to_string(WEXITSTATUS(status)) +
            ", не дочитав";
  }
  throw AccessError(Unreadable(file_, cause));
}

std::string ReaderProcess::OutOfMemory() const {
  return "чтению не хватило " + std::to_string(limits_.memory >> 20) + " МБ памяти";
}

// The child is ended before the throw, so whoever catches the error finds no reader running.
void ReaderProcess::Broken(const std::string& cause) {
  Stop();
  throw AccessError(Unreadable(file_, cause));
}

// May be called repeatedly, as after Broken the destructor calls it again. The wait after SIGKILL
// blocks until the child is reaped, so no zombie stays behind.
void ReaderProcess::Stop() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace velmora::access
