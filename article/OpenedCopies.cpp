/*
 * Gives a running program a private folder under a shared base and clears away those of programs
 * that are gone. A lock file beside a folder shows whether it is in use: the constructor tries
 * each lock without waiting and removes the folders whose lock it gets, while NewFolder() makes
 * and locks the program's own folder on first use and numbers subfolders in it. The kernel drops a
 * lock when its holder dies, so a crash needs no handling of its own.
 */
#include "article/OpenedCopies.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "package/FileIo.h"
#include "platform/text/Message.h"

namespace velmora::catalogue {
namespace {

constexpr char kLockSuffix[] = ".lock";

std::filesystem::path BaseFolder() {
  QString root = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (root.isEmpty()) root = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  return std::filesystem::path(QFile::encodeName(root).toStdString()) / "velmora-opened";
}

[[noreturn]] void Fail(const std::filesystem::path& folder, int error) {
  throw std::runtime_error(
      text::Message(QCoreApplication::translate("OpenedCopies", "Не удалось создать папку %1: %2"),
                    {folder.string(), package::ErrorText(error)}));
}

// The folder itself, made for this user alone; one that is a link or someone else's is refused.
void EnsurePrivateFolder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) Fail(folder, errno);
  struct stat st {};
  // lstat() looks at a link itself, so a link to a directory fails the S_ISDIR test below.
  if (::lstat(folder.c_str(), &st) != 0) Fail(folder, errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) Fail(folder, EPERM);
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) Fail(folder, errno);
}

// Holds the lock of the folder `path`; an invalid descriptor when another program holds it.
package::UniqueFd LockFolder(const std::filesystem::path& path) {
  // O_CLOEXEC keeps the descriptor, and the lock with it, from being inherited by an application
  // this program starts, which could otherwise hold the folder after the program ends.
  const std::string lock = path.string() + kLockSuffix;
  package::UniqueFd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.Valid() && ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) fd.Reset(-1);
  return fd;
}

void RemoveFolder(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
  std::filesystem::remove(path.string() + kLockSuffix, ignored);
}

}  // namespace

OpenedCopies::OpenedCopies() : base_(BaseFolder()) {
  std::error_code error;
  std::vector<std::filesystem::path> folders;
  // Folders are gathered first because locking and removing them changes the directory being
  // walked. A base that does not exist yet gives an empty walk.
  for (const auto& item : std::filesystem::directory_iterator(base_, error)) {
    if (item.is_directory(error) && !item.is_symlink(error)) folders.push_back(item.path());
  }
  for (const auto& folder : folders) {
    if (const package::UniqueFd held = LockFolder(folder); held.Valid()) RemoveFolder(folder);
  }
}

OpenedCopies::~OpenedCopies() {
  // lock_ is destroyed after this body, so the folder is still held while it is removed.
  if (!own_.empty()) RemoveFolder(own_);
}

void OpenedCopies::MakeOwnFolder() {
  EnsurePrivateFolder(base_);
  // A starting program may sweep the folder between its making and its lock: then once more.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string path = (base_ / (std::to_string(::getpid()) + "-XXXXXX")).string();
    if (::mkdtemp(path.data()) == nullptr) Fail(base_, errno);
    package::UniqueFd lock = LockFolder(path);
    // Holding the lock is not enough: a sweep may have removed the folder just before, so its
    // presence is checked under the lock.
    struct stat st {};
    if (lock.Valid() && ::lstat(path.c_str(), &st) == 0) {
      own_ = path;
      lock_ = std::move(lock);
      return;
    }
  }
  Fail(base_, EAGAIN);
}

std::filesystem::path OpenedCopies::NewFolder() {
  if (own_.empty()) MakeOwnFolder();
  const std::filesystem::path folder = own_ / std::to_string(++made_);
  if (::mkdir(folder.c_str(), 0700) != 0) Fail(folder, errno);
  return folder;
}

}  // namespace velmora::catalogue
