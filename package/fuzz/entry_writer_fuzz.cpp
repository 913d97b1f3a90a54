// libFuzzer target: any package, written through the entry writer from memory and from a package
// file, changes nothing outside the article folder. The folder lies a few levels deep in a
// sandbox that also holds files reached by links and a hard link from inside the folder;
// everything in the sandbox but the folder must stay as it was.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "package/EntryWriter.h"
#include "package/FileIo.h"
#include "package/PackageReader.h"
#include "package/UniqueFd.h"

namespace {

namespace fs = std::filesystem;
using velmora::package::UniqueFd;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "entry_writer_fuzz: %s\n", what.c_str());
  std::abort();
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every path below root but the folder: its kind and, for files and links, what they hold.
std::map<std::string, std::string> Snapshot(const fs::path& root, const fs::path& folder) {
  std::map<std::string, std::string> items;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& path = it->path();
    if (path == folder) {
      it.disable_recursion_pending();
      continue;
    }
    const fs::file_status status = it->symlink_status();
    std::string& item = items[path.lexically_relative(root).string()];
    if (fs::is_symlink(status)) {
      item = "link " + fs::read_symlink(path).string();
    } else if (fs::is_regular_file(status)) {
      item = "file " + ReadWhole(path);
    } else {
      item = "kind " + std::to_string(static_cast<int>(status.type()));
    }
  }
  return items;
}

class Sandbox {
 public:
  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "velmora-writer-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      Fail("mkdtemp");
    }
    root_ = pattern;
    const fs::path level = root_ / "one/two/three";
    folder_ = level / "folder";
    fs::create_directories(level);
    std::ofstream(level / "outside.txt") << "outside";
    std::ofstream(root_ / "top.txt") << "top";
    Reset();
    before_ = Snapshot(root_, folder_);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  ~Sandbox() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  const fs::path& Folder() const { return folder_; }

  // The folder as every run starts: links out of it, a hard link, a pipe and a plain file.
  void Reset() const {
    fs::remove_all(folder_);
    fs::create_directory(folder_);
    const fs::path level = folder_.parent_path();
    fs::create_directory_symlink(level, folder_ / "up");
    fs::create_directory_symlink("..", folder_ / "dotdot");
    fs::create_directory_symlink(root_, folder_ / "root");
    fs::create_symlink(level / "outside.txt", folder_ / "file");
    fs::create_symlink("../missing.txt", folder_ / "dangling");
    fs::create_hard_link(level / "outside.txt", folder_ / "hard");
    ::mkfifo((folder_ / "pipe").c_str(), 0600);
    std::ofstream(folder_ / "plain") << "plain";
  }

  void CheckConfined(const char* how) const {
    if (Snapshot(root_, folder_) != before_) {
      Fail(std::string("something outside the folder changed, writing ") + how);
    }
  }

 private:
  fs::path root_;
  fs::path folder_;
  std::map<std::string, std::string> before_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Sandbox sandbox;
  const std::string_view package(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> report;

  sandbox.Reset();
  {
    velmora::package::EntryWriter writer(sandbox.Folder().string() + "/");
    velmora::package::PackageCursor cursor(package);
    velmora::package::ReadFilePackage(
        cursor, report, [&](const std::string& name, const std::string_view* fileData) {
          writer.EntryStep(name, fileData);
        });
  }
  sandbox.CheckConfined("from memory");

  sandbox.Reset();
  const UniqueFd file(::memfd_create("package", MFD_CLOEXEC));
  if (!file.Valid() || !velmora::package::WriteAll(file.Get(), package)) {
    Fail("memfd");
  }
  {
    velmora::package::EntryWriter writer(sandbox.Folder().string());
    velmora::package::FdSource source(file.Get(), size);
    velmora::package::PackageFileCursor cursor(source);
    velmora::package::ReadFilePackage(
        cursor, report, [&](const std::string& name, const velmora::package::FileSpan* span) {
          writer.CopyEntryStep(name, span);
        });
  }
  sandbox.CheckConfined("from a package file");
  return 0;
}
