// bench_tree DIR DIRS FILES_PER_DIR MIN_BYTES MAX_BYTES SEED: writes a tree of DIRS directories
// (ten at the top, the rest below them) holding FILES_PER_DIR files each, sizes drawn from
// [MIN_BYTES, MAX_BYTES], names and contents of Latin and Cyrillic words. The same arguments give
// the same tree, byte for byte.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const std::vector<std::string> kWords{
    "catalogue", "article", "package", "notes",   "draft",    "report", "letter", "Velmora",
    "каталог",   "статья",  "пакет",   "заметки", "черновик", "отчёт",  "письмо", "Данные"};

class Words {
 public:
  explicit Words(unsigned seed) : random_(seed) {}

  const std::string& Next() { return kWords[pick_(random_)]; }
  std::mt19937_64& Random() { return random_; }

 private:
  std::mt19937_64 random_;
  std::uniform_int_distribution<std::size_t> pick_{0, kWords.size() - 1};
};

// A block of text to cut file contents from, so that large trees cost no per-byte drawing.
std::string TextBlock(Words& words, std::size_t size) {
  std::string text;
  text.reserve(size + 32);
  while (text.size() < size) {
    text += words.Next();
    text += text.size() % 9 == 0 ? '\n' : ' ';
  }
  text.resize(size);
  return text;
}

void WriteFile(const std::filesystem::path& file, const std::string& block, std::size_t offset,
               std::size_t size) {
  std::ofstream out(file, std::ios::binary);
  while (size > 0) {
    const std::size_t piece = std::min(size, block.size() - offset);
    out.write(block.data() + offset, static_cast<std::streamsize>(piece));
    size -= piece;
    offset = 0;
  }
  if (!out) {
    throw std::runtime_error("cannot write " + file.string());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: bench_tree DIR DIRS FILES_PER_DIR MIN_BYTES MAX_BYTES SEED\n");
    return 2;
  }
  const std::filesystem::path root(argv[1]);
  const long dirs = std::atol(argv[2]);
  const long files = std::atol(argv[3]);
  const std::size_t minBytes = std::strtoull(argv[4], nullptr, 10);
  const std::size_t maxBytes = std::strtoull(argv[5], nullptr, 10);
  Words words(static_cast<unsigned>(std::atol(argv[6])));
  const std::string block = TextBlock(words, std::size_t{1} << 20);
  std::uniform_int_distribution<std::size_t> size(minBytes, maxBytes);
  std::uniform_int_distribution<std::size_t> offset(0, block.size() - 1);
  try {
    for (long d = 0; d < dirs; ++d) {
      const std::size_t top = static_cast<std::size_t>(d % 10);
      std::filesystem::path dir = root / (kWords[top + 6] + "-" + std::to_string(top));
      if (d >= 10) dir /= words.Next() + "_" + std::to_string(d);
      std::filesystem::create_directories(dir);
      for (long f = 0; f < files; ++f) {
        const std::string name = words.Next() + "_" + std::to_string(f) + ".txt";
        WriteFile(dir / name, block, offset(words.Random()), size(words.Random()));
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_tree: %s\n", error.what());
    return 1;
  }
  return 0;
}
