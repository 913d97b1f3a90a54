/*
 * Repeats read and write calls until a transfer is whole, and turns errno values into text. Both
 * loops retry calls a signal interrupted and leave the cause of a failure in errno, to be picked
 * up before another call overwrites it. ErrorText uses a description from ErrorSource if there is
 * one, else the error's symbolic name, else its number.
 */
#include "package/FileIo.h"

#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <cstring>

#include "platform/text/Message.h"

namespace velmora::package {

// With size 0 the loop does not run and the result is 0. An error after some bytes have arrived
// still gives -1, not the count so far.
std::int64_t ReadUpTo(int fd, char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, data + done, size - done);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return -1;
    }
    if (got == 0) {
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::int64_t>(done);
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // After a partial write the rest goes out next: of 10 bytes with 6 accepted, the last 4.
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    // A write that returns 0 sets no errno, so without this the caller would report a stale cause.
    if (written == 0) {
      errno = EIO;
    }
    if (written <= 0) {
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

namespace {

// The source text of the errors with a description of their own.
const char* ErrorSource(int error) {
  // QT_TRANSLATE_NOOP only marks the text for extraction; ErrorText looks it up at each call under
  // the same context, "FileIo".
  switch (error) {
    case ENOSPC:
      return QT_TRANSLATE_NOOP("FileIo", "на диске нет места");
    case EFBIG:
      return QT_TRANSLATE_NOOP("FileIo", "файл больше допустимого размера");
    case EIO:
      return QT_TRANSLATE_NOOP("FileIo", "ошибка ввода-вывода");
    case EDQUOT:
      return QT_TRANSLATE_NOOP("FileIo", "дисковая квота исчерпана");
    case EACCES:
      return QT_TRANSLATE_NOOP("FileIo", "нет прав доступа");
    case EPERM:
      return QT_TRANSLATE_NOOP("FileIo", "операция не разрешена");
    case EROFS:
      return QT_TRANSLATE_NOOP("FileIo", "файловая система только для чтения");
    case ENOENT:
      return QT_TRANSLATE_NOOP("FileIo", "нет такого файла или каталога");
    case ENOTDIR:
      return QT_TRANSLATE_NOOP("FileIo", "это не каталог");
    case EISDIR:
      return QT_TRANSLATE_NOOP("FileIo", "это каталог");
    case ELOOP:
      return QT_TRANSLATE_NOOP("FileIo", "символическая ссылка или петля ссылок");
    case ENAMETOOLONG:
      return QT_TRANSLATE_NOOP("FileIo", "имя слишком длинное");
    case EEXIST:
      return QT_TRANSLATE_NOOP("FileIo", "файл уже существует");
    case EMFILE:
    case ENFILE:
      return QT_TRANSLATE_NOOP("FileIo", "открыто слишком много файлов");
    case ENOMEM:
      return QT_TRANSLATE_NOOP("FileIo", "не хватает памяти");
    case EINVAL:
      return QT_TRANSLATE_NOOP("FileIo", "недопустимое имя или значение");
    case EILSEQ:
      return QT_TRANSLATE_NOOP("FileIo", "имя недопустимо для этой файловой системы");
    case ETXTBSY:
    case EBUSY:
      return QT_TRANSLATE_NOOP("FileIo", "файл занят");
    default:
      return nullptr;
  }
}

}  // namespace

std::string ErrorText(int error) {
  if (const char* const source = ErrorSource(error)) {
    return QCoreApplication::translate("FileIo", source).toStdString();
  }
  // glibc names every error it knows; the number stands for any other.
  const char* const name = ::strerrorname_np(error);
  // EPIPE, for example, has no case in ErrorSource and is shown by that name.
  return text::Message(QCoreApplication::translate("FileIo", "системная ошибка %1"),
                       {name != nullptr ? std::string(name) : std::to_string(error)});
}

bool IsTargetFailure(int error) {
  return error == ENOSPC || error == EFBIG || error == EIO || error == EDQUOT;
}

}  // namespace velmora::package
