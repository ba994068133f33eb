#pragma once
// Version blocks of our executables, and the installer checks that read them.
//
// Format (shared with the launcher, the online installer and the self-upgrade): an ELF note in a
// section of type SHT_NOTE, note name "MurmurQuill", note type 0x4D51, written at link time.
// Its descriptor, all numbers little-endian:
//   - the fixed version, 13 32-bit words (52 bytes): signature 0xFEEF04BD, structure version
//     0x00010000, file version most and least significant words (major << 16 | minor,
//     build << 16 | revision), product version likewise, flags mask, flags, operating system,
//     file type, file subtype, file date most and least significant words;
//   - a 16-bit count of string tables; each table: 16-bit language, 16-bit code page, 16-bit count
//     of entries, and per entry a 16-bit key length, the UTF-8 key, a 16-bit value length and the
//     UTF-8 value ("ProductVersion", "ProductName", "FileVersion", ...).
// A reader refuses anything that does not fit exactly: a short block, counts beyond the bytes,
// trailing bytes.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murmurquill::platform::crypto {

inline constexpr std::uint32_t fixedVersionSignature = 0xFEEF04BD;
inline constexpr std::string_view versionNoteName = "MurmurQuill";
inline constexpr std::uint32_t versionNoteType = 0x4D51;
inline constexpr std::string_view versionNoteSection = ".note.murmurquill.version";

struct FixedVersion {
  std::uint32_t signature = fixedVersionSignature;
  std::uint32_t structureVersion = 0x00010000;
  std::array<std::uint16_t, 4> fileVersion{};  // major, minor, build, revision
  std::array<std::uint16_t, 4> productVersion{};
  std::uint32_t flagsMask = 0x3F, flags = 0, operatingSystem = 0x40004, fileType = 1, fileSubtype = 0;
  std::uint32_t dateMs = 0, dateLs = 0;
};

struct VersionStringTable {
  std::uint16_t language = 0x0409;
  std::uint16_t codePage = 1200;
  std::vector<std::pair<std::string, std::string>> entries;
};

struct VersionBlock {
  FixedVersion fixed;
  std::vector<VersionStringTable> stringTables;
  // The value of `key` in the first table that has it.
  std::optional<std::string> value(std::string_view key) const;
};

std::vector<std::uint8_t> encodeVersionBlock(const VersionBlock& block);
// Nullopt unless `bytes` is exactly one well-formed block with the fixed-version signature.
std::optional<VersionBlock> parseVersionBlock(std::span<const std::uint8_t> bytes);

// The descriptor of the version note of an ELF image (32- or 64-bit, little-endian), or nullopt
// when the image has none or its headers do not hold together.
std::optional<std::vector<std::uint8_t>> findVersionNote(std::span<const std::uint8_t> elfImage);
// The same from a file; nullopt when it cannot be read.
std::optional<VersionBlock> readVersionBlock(const std::filesystem::path& file);

// A minimal ELF64 image that carries only `block` as its version note: the format's reference
// writer, used by the build's packaging step and by tests.
std::vector<std::uint8_t> makeVersionedElfImage(const VersionBlock& block);

// "a.b.c" with each part 1+ decimal digits up to 65535; else throws "The expected installer
// version is invalid".
std::array<std::uint16_t, 3> parseExpectedInstallerVersion(std::string_view text);
// Throws "The installer version is unavailable" (checked first) or "The installer version does not
// match the update" unless the file version is exactly the expected a.b.c followed by 0.
void checkInstallerVersion(const std::filesystem::path& file, std::string_view expectedVersion);
// The path check, the version, then trust and the same signer as the running program.
void verifyInstallerArtifact(const std::filesystem::path& file, std::string_view expectedVersion);
// The same against a given running-program executable (tests and the launcher's own checks).
void verifyInstallerArtifact(const std::filesystem::path& file, std::string_view expectedVersion,
                             const std::filesystem::path& hostExecutable);

}  // namespace murmurquill::platform::crypto
