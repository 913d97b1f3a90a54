/*
 * Keeps a new package in a temporary file until its article is posted, and then hands it to the
 * catalogue. Settle may move a large package into pending parts beforehand, so that the post only
 * has to pass on their mark. StorePendingPackage chooses between the file and the parts, and
 * between a whole package and added entries.
 */
#include "table/PendingPackage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <stdexcept>
#include <string>

#include "package/FileIo.h"
#include "platform/text/Message.h"
#include "table/PackageAppend.h"
#include "table/PackageStore.h"
#include "table/PendingParts.h"

namespace velmora::table {
namespace {

std::filesystem::path FolderOf(const std::filesystem::path& catalogue) {
  const std::filesystem::path folder = std::filesystem::absolute(catalogue).parent_path();
  return folder.empty() ? std::filesystem::path("/") : folder;
}

// A file systems without unnamed files gets a named one that loses its name at once.
int MakeNamedAndUnlink(const std::filesystem::path& folder) {
  std::string path = (folder / ".velmora-pending-XXXXXX").string();
  // mkostemp writes the chosen name into `path` itself, which is what unlink then needs.
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(path.c_str());
  return fd;
}

}  // namespace

PendingPackage::PendingPackage(const std::filesystem::path& catalogue, std::uint64_t room,
                               std::int64_t partSize)
    : catalogue_(catalogue), room_(room), partSize_(partSize) {
  const std::filesystem::path folder = FolderOf(catalogue);
  fd_.Reset(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  // These errors mean that unnamed files are not supported here. Others, such as a folder without
  // write permission, go straight to the exception.
  if (!fd_.Valid() && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    fd_.Reset(MakeNamedAndUnlink(folder));
  }
  if (!fd_.Valid()) {
    const int error = errno;
    throw std::runtime_error(text::Message(
        QCoreApplication::translate("PendingPackage",
                                    "Не удалось создать временный файл пакета в папке %1: %2"),
        {folder.string(), package::ErrorText(error)}));
  }
}

PendingPackage::~PendingPackage() {
  if (!parts_) return;
  // The parts object is gone before the handler runs. The handler is also called when an article
  // has taken the parts, so it must not treat them all as unwanted.
  parts_.reset();
  if (dropped_) dropped_();
}

void PendingPackage::AppendTo(const PackageBase& base, std::int32_t count) {
  base_ = base;
  count_ = count;
}

void PendingPackage::Settle(work::Progress* progress) {
  // The default part size of 0 keeps the package in the file whatever its size.
  if (Size() <= room_ || partSize_ <= 0) return;
  package::FdSource bytes = Source();
  try {
    parts_ =
        std::make_unique<PendingParts>(catalogue_, bytes, partSize_, progress, base_.has_value());
  } catch (...) {
    // parts_ is still null after a failure, so the destructor will not call the handler and it is
    // called here.
    if (dropped_) dropped_();
    throw;
  }
  // The bytes are in the catalogue now; the disk need not hold them twice. Should this fail,
  // the file only costs its space until it goes.
  const int emptied = ::ftruncate(fd_.Get(), 0);
  static_cast<void>(emptied);
}

std::uint64_t PendingPackage::Size() const {
  // The file is emptied after the move, so its own size no longer counts.
  if (parts_) return parts_->Size();
  struct stat st {};
  if (::fstat(fd_.Get(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

void StorePendingPackage(db::Connection& connection, std::int64_t id, const PendingPackage& package,
                         work::Progress* progress) {
  // With parts, no progress is passed on, as Settle has already given it to PendingParts.
  const PendingParts* parts = package.Parts();
  if (const PackageBase* base = package.Base()) {
    if (parts != nullptr) {
      AppendPartsOf(connection, id, *base, package.Count(), parts->Mark());
      return;
    }
    package::FdSource added = package.Source();
    AppendFrom(connection, id, *base, package.Count(), added, progress);
    return;
  }
  if (parts != nullptr) {
    TakeParts(connection, id, parts->Mark());
    return;
  }
  package::FdSource bytes = package.Source();
  StorePackage(connection, id, bytes, progress);
}

}  // namespace velmora::table
