// Runs a libFuzzer target over the files named on the command line, and
// over every file in the folders named there, without libFuzzer: so that a
// fuzz target keeps compiling in every build and its seeds keep passing.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void RunOne(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  std::printf("ran %s (%zu bytes)\n", path.c_str(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  int ran = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg(argv[i]);
    if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg)) {
        RunOne(entry.path());
        ++ran;
      }
    } else {
      RunOne(arg);
      ++ran;
    }
  }
  // A run over nothing would pass without checking anything.
  if (ran == 0) {
    std::fprintf(stderr, "no inputs\n");
    return 1;
  }
  return 0;
}
