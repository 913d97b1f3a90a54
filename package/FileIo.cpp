#include "package/FileIo.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora::package {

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
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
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

std::string ErrorText(int error) {
  switch (error) {
    case ENOSPC:
      return "на диске нет места";
    case EFBIG:
      return "файл больше допустимого размера";
    case EIO:
      return "ошибка ввода-вывода";
    case EDQUOT:
      return "дисковая квота исчерпана";
    case EACCES:
      return "нет прав доступа";
    case EPERM:
      return "операция не разрешена";
    case EROFS:
      return "файловая система только для чтения";
    case ENOENT:
      return "нет такого файла или каталога";
    case ENOTDIR:
      return "это не каталог";
    case EISDIR:
      return "это каталог";
    case ELOOP:
      return "символическая ссылка или петля ссылок";
    case ENAMETOOLONG:
      return "имя слишком длинное";
    case EEXIST:
      return "файл уже существует";
    case EMFILE:
    case ENFILE:
      return "открыто слишком много файлов";
    case ENOMEM:
      return "не хватает памяти";
    case EINVAL:
      return "недопустимое имя или значение";
    case EILSEQ:
      return "имя недопустимо для этой файловой системы";
    case ETXTBSY:
    case EBUSY:
      return "файл занят";
    default: {
      // glibc names every error it knows; the number stands for any other.
      const char* const name = ::strerrorname_np(error);
      return "системная ошибка " + (name != nullptr ? std::string(name) : std::to_string(error));
    }
  }
}

bool IsTargetFailure(int error) {
  return error == ENOSPC || error == EFBIG || error == EIO || error == EDQUOT;
}

}  // namespace velmora::package
