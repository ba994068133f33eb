// The stand-in setup's version block (platform/crypto's VersionBlock format, in its own note
// section): a production full setup of version 1.2.3 carrying launcher 1.0.3. The installed copies
// of this file are the application of version 1.2.3, so the file version is 1.2.3.0.

#include <array>
#include <cstdint>
#include <string_view>

namespace {

constexpr std::uint16_t major = 1, minor = 2, build = 3, revision = 0;
constexpr std::string_view strings[][2] = {
    {"CompanyName", "MurmurQuill"},          {"FileVersion", "1.2.3.0"},
    {"ProductName", "Murmur Quill"},         {"ProductVersion", "1.2.3"},
    {"MurmurQuillLauncherVersion", "1.0.3"}, {"MurmurQuillLauncherEnvironment", "prod"},
};

constexpr std::size_t descriptorSize() {
  std::size_t n = 52 + 2 + 6;
  for (const auto& entry : strings) n += 4 + entry[0].size() + entry[1].size();
  return n;
}

struct alignas(4) Note {
  std::uint32_t nameSize = 12;
  std::uint32_t descriptorSize = static_cast<std::uint32_t>(::descriptorSize());
  std::uint32_t type = 0x4D51;
  std::array<char, 12> name{'M', 'u', 'r', 'm', 'u', 'r', 'Q', 'u', 'i', 'l', 'l', '\0'};
  std::array<std::uint8_t, (::descriptorSize() + 3) & ~std::size_t{3}> descriptor{};
};

constexpr Note makeNote() {
  Note note;
  std::size_t at = 0;
  auto put = [&](std::uint64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) note.descriptor[at++] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  const std::uint32_t high = std::uint32_t{major} << 16 | minor, low = std::uint32_t{build} << 16 | revision;
  for (const std::uint32_t word :
       {0xFEEF04BDu, 0x00010000u, high, low, high, low, 0x3Fu, 0u, 0x40004u, 1u, 0u, 0u, 0u}) {
    put(word, 4);
  }
  put(1, 2);
  put(0x0409, 2);
  put(1200, 2);
  put(std::size(strings), 2);
  for (const auto& entry : strings) {
    for (const auto text : entry) {
      put(text.size(), 2);
      for (const char c : text) note.descriptor[at++] = static_cast<std::uint8_t>(c);
    }
  }
  return note;
}

[[gnu::used, gnu::section(".note.murmurquill.version")]] const Note versionNote = makeNote();

}  // namespace
