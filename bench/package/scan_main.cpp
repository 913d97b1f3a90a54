// package_scan TREE/: scans the tree as the attach dialog does and prints the number of files.
#include <cstdio>

#include "package/SpisFiles.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: package_scan TREE/\n");
    return 2;
  }
  velmora::package::SpisFiles files(argv[1]);
  files.SetNamePrefix(velmora::package::SpisFiles::LastDirOf(argv[1]));
  velmora::package::NoProgress progress;
  files.ScanTree(progress);
  std::printf("%zu\n", files.GetSourcePaths().size());
  return 0;
}
