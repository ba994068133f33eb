#pragma once
// The writing side of VersionBlock.h: a program's version block built at compile time, for the
// linker to place in the note section the readers look in.
//
//   constexpr crypto::VersionNoteContent<2> version{{1, 0, 15, 0},
//                                                   {{{"ProductName", "MurmurQuill"},
//                                                     {"ProductVersion", "1.0.15"}}}};
//   MQ_VERSION_NOTE const auto note = crypto::makeVersionNote<version>();
//
// The file and product versions are both `version`; one string table, English (United States)
// in the UTF-16 code page, as the original tables name it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// A version note's attributes: kept although nothing refers to it, in the section the readers look
// in, and in a sanitizer build without AddressSanitizer's guard bytes, which clang puts after an
// instrumented global and so into the note segment, where they are no note (and the build-id
// reader of the crash records would read them as one).
#if defined(__clang__)
#define MQ_VERSION_NOTE [[gnu::used, gnu::section(".note.murmurquill.version"), clang::no_sanitize("address")]]
#else
#define MQ_VERSION_NOTE [[gnu::used, gnu::section(".note.murmurquill.version")]]
#endif

namespace murmurquill::platform::crypto {

template <std::size_t Count>
struct VersionNoteContent {
  std::array<std::uint16_t, 4> version;                        // major, minor, build, revision
  std::array<std::array<std::string_view, 2>, Count> strings;  // key, value
};

template <const auto& Content>
constexpr std::size_t versionNoteDescriptorSize() {
  std::size_t n = 52 + 2 + 6;
  for (const auto& entry : Content.strings) n += 4 + entry[0].size() + entry[1].size();
  return n;
}

template <const auto& Content>
struct alignas(4) VersionNote {
  std::uint32_t nameSize = 12;
  std::uint32_t descriptorSize = static_cast<std::uint32_t>(versionNoteDescriptorSize<Content>());
  std::uint32_t type = 0x4D51;
  std::array<char, 12> name{'M', 'u', 'r', 'm', 'u', 'r', 'Q', 'u', 'i', 'l', 'l', '\0'};
  std::array<std::uint8_t, (versionNoteDescriptorSize<Content>() + 3) & ~std::size_t{3}> descriptor{};
};

template <const auto& Content>
constexpr VersionNote<Content> makeVersionNote() {
  VersionNote<Content> note;
  std::size_t at = 0;
  auto put = [&](std::uint64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) note.descriptor[at++] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  const auto& v = Content.version;
  const std::uint32_t high = std::uint32_t{v[0]} << 16 | v[1], low = std::uint32_t{v[2]} << 16 | v[3];
  for (const std::uint32_t word :
       {0xFEEF04BDu, 0x00010000u, high, low, high, low, 0x3Fu, 0u, 0x40004u, 1u, 0u, 0u, 0u}) {
    put(word, 4);
  }
  put(1, 2);       // one string table
  put(0x0409, 2);  // English (United States)
  put(1200, 2);    // UTF-16 code page
  put(Content.strings.size(), 2);
  for (const auto& entry : Content.strings) {
    for (const auto text : entry) {
      put(text.size(), 2);
      for (const char c : text) note.descriptor[at++] = static_cast<std::uint8_t>(c);
    }
  }
  return note;
}

}  // namespace murmurquill::platform::crypto
