// The program's version block, placed by the linker in its own note section so that the launcher,
// the installer and the self-upgrade can read the version of this file without running it (the
// format is platform/crypto's VersionBlock). Its product version must stay the configuration's
// application version; the program's tests compare the two.

#include <array>
#include <cstdint>
#include <string_view>

namespace {

constexpr std::uint16_t major = 1, minor = 0, build = 15, revision = 0;
constexpr std::string_view strings[][2] = {
    {"CompanyName", "MurmurQuill"}, {"FileDescription", "MurmurQuill"}, {"FileVersion", "1.0.15.0"},
    {"ProductName", "MurmurQuill"}, {"ProductVersion", "1.0.15"},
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
  put(1, 2);       // one string table
  put(0x0409, 2);  // English (United States)
  put(1200, 2);    // UTF-16 code page, as the original tables name it
  put(std::size(strings), 2);
  for (const auto& entry : strings) {
    for (const auto text : entry) {
      put(text.size(), 2);
      for (const char c : text) note.descriptor[at++] = static_cast<std::uint8_t>(c);
    }
  }
  return note;
}

}  // namespace

namespace {
[[gnu::used, gnu::section(".note.murmurquill.version")]] const Note versionNote = makeNote();
}  // namespace
