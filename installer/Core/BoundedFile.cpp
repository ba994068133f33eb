#include "installer/Core/BoundedFile.h"

#include <fstream>
#include <iterator>

namespace murmurquill::installer {

std::optional<std::string> readBoundedFile(const std::filesystem::path& file, std::size_t limit) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // Read one byte past the limit rather than trusting a size taken before the read: the writer
  // may grow the file in between.
  std::string bytes(limit + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return std::nullopt;
  const auto got = static_cast<std::size_t>(in.gcount());
  if (got > limit) return std::nullopt;
  bytes.resize(got);
  return bytes;
}

}  // namespace murmurquill::installer
