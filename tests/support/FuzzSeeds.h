#pragma once
// Seeds for the fuzz targets come from bytes that tests have already checked. When the
// variable TORVIX_FUZZ_SEEDS names a corpus folder (scripts/fuzz-seeds sets it to
// tests/fuzz/corpus), OfferFuzzSeed writes `bytes` to <folder>/<target>/<name>; otherwise it
// does nothing.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace torvix::test {

inline void OfferFuzzSeed(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes) {
  const char* root = std::getenv("TORVIX_FUZZ_SEEDS");
  if (root == nullptr || *root == '\0') return;
  const std::filesystem::path folder = std::filesystem::path(root) / target;
  std::filesystem::create_directories(folder);
  std::string file;
  for (char c : name) file += (std::isalnum(static_cast<unsigned char>(c)) != 0) ? c : '_';
  std::ofstream out(folder / file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace torvix::test
