// access_read FILE TABLE...: reads every value of each table of the Access file as the import
// does, through the reader's process; prints the rows read.
#include <cstdio>
#include <string_view>

#include "access/JetFile.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: access_read FILE TABLE...\n");
    return 2;
  }
  try {
    velmora::access::JetFile file(argv[1], "CP1252");
    unsigned long long rows = 0;
    for (int i = 2; i < argc; ++i) {
      velmora::access::JetTable table(file, argv[i]);
      rows += velmora::access::ReadEveryValue(table);
    }
    std::printf("%llu\n", rows);
    return 0;
  } catch (const velmora::access::AccessError& error) {
    std::fprintf(stderr, "access_read: %s\n", error.what());
    return 1;
  }
}
