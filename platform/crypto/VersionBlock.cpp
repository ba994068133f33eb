/*
 * Stores version details as a note inside an ELF image, reads them back, and uses them to decide
 * whether an installer may be accepted. Reading goes from file bytes to the section headers, to
 * the matching note, to its descriptor, which is parsed into a block; any failure on the way gives
 * an empty result. Encoding is the exact mirror of parsing, so the two must change together. The
 * installer checks sit on top and throw instead: path first, then version, then signer.
 */
#include "platform/crypto/VersionBlock.h"

#include <elf.h>

#include <cstring>
#include <stdexcept>

#include "platform/crypto/CodeSignature.h"

namespace murmurquill::platform::crypto {
namespace {

// Thirteen 32-bit words, 13 * 4 = 52. The table count follows them, so the smallest block that
// parses is 54 bytes.
constexpr std::size_t fixedVersionBytes = 52;

// Reads little-endian values front to back over bytes it does not own. The position never passes
// the end, which keeps the subtraction in the length check from wrapping.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  // Hands out a view into the source, not a copy. On failure neither the position nor the output
  // changes.
  bool take(std::size_t n, std::span<const std::uint8_t>& out) {
    if (bytes_.size() - at_ < n) return false;
    out = bytes_.subspan(at_, n);
    at_ += n;
    return true;
  }
  // Builds the value byte by byte, so the result does not depend on the host's byte order: 34 12
  // read as 16 bits gives 0x1234.
  template <typename T>
  bool number(T& out) {
    std::span<const std::uint8_t> raw;
    if (!take(sizeof(T), raw)) return false;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::uint64_t>(raw[i]) << (8 * i);
    out = static_cast<T>(v);
    return true;
  }
  // A 16-bit byte count comes before the text and there is no terminator, so the text may be empty
  // or hold zero bytes. If the count is read but the text is cut short, the position stays after
  // the count; the parser gives up at that point.
  bool text(std::string& out) {
    std::uint16_t n = 0;
    std::span<const std::uint8_t> raw;
    if (!number(n) || !take(n, raw)) return false;
    out.assign(raw.begin(), raw.end());
    return true;
  }
  bool atEnd() const { return at_ == bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// Writes as many bytes as the type has, lowest first, so the argument's type decides the stored
// width. Calls that name the type explicitly pin the format.
template <typename T>
void put(std::vector<std::uint8_t>& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i)
    out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
}

// The count has 16 bits, so 65535 bytes is the longest text. A longer one throws before anything
// of it is written, as a truncated count would shift every later field.
void putText(std::vector<std::uint8_t>& out, const std::string& text) {
  if (text.size() > 0xFFFF) throw std::invalid_argument("Version text too long");
  put<std::uint16_t>(out, static_cast<std::uint16_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

std::uint32_t high(const std::array<std::uint16_t, 4>& v) { return static_cast<std::uint32_t>(v[0]) << 16 | v[1]; }
std::uint32_t low(const std::array<std::uint16_t, 4>& v) { return static_cast<std::uint32_t>(v[2]) << 16 | v[3]; }
std::array<std::uint16_t, 4> split(std::uint32_t hi, std::uint32_t lo) {
  return {static_cast<std::uint16_t>(hi >> 16), static_cast<std::uint16_t>(hi), static_cast<std::uint16_t>(lo >> 16),
          static_cast<std::uint16_t>(lo)};
}

// Compares the offset first, so the subtraction cannot wrap on an offset beyond the image. Copying
// with memcpy also allows offsets that are not aligned for the type.
template <typename T>
bool load(std::span<const std::uint8_t> image, std::uint64_t offset, T& out) {
  if (offset > image.size() || image.size() - offset < sizeof(T)) return false;
  std::memcpy(&out, image.data() + offset, sizeof(T));
  return true;
}

// Rounds up to a multiple of four: 13 becomes 16, and 16 stays. A value within three of the type's
// maximum wraps to a small number, which callers handling foreign sizes must check for.
std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// Walks the notes of one SHT_NOTE section.
std::optional<std::vector<std::uint8_t>> noteIn(std::span<const std::uint8_t> section) {
  std::size_t at = 0;
  // Twelve bytes are the three size and type words; a shorter rest cannot start a note and ends
  // the walk.
  while (section.size() - at >= 12) {
    std::uint32_t nameSize = 0, descSize = 0, type = 0;
    std::memcpy(&nameSize, section.data() + at, 4);
    std::memcpy(&descSize, section.data() + at + 4, 4);
    std::memcpy(&type, section.data() + at + 8, 4);
    at += 12;
    const std::size_t nameSpan = align4(nameSize), descSpan = align4(descSize);
    // A rounded size below the original means the rounding wrapped, possible where size_t has 32
    // bits: 0xFFFFFFFE would round to 0 and slip past the length check.
    if (nameSpan < nameSize || section.size() - at < nameSpan) return std::nullopt;
    const auto name = section.subspan(at, nameSize);
    at += nameSpan;
    // Only the descriptor itself must fit. The last note of a section may lack its padding, so the
    // step below is cut to what is left, which keeps the position within the section.
    if (descSpan < descSize || section.size() - at < descSize) return std::nullopt;
    const auto desc = section.subspan(at, descSize);
    at += std::min(descSpan, section.size() - at);
    // The stored name size counts the terminating zero. Checking it before the comparison keeps
    // both the memcmp and the look at the last byte inside the name.
    const bool ours = type == versionNoteType && nameSize == versionNoteName.size() + 1 &&
                      std::memcmp(name.data(), versionNoteName.data(), versionNoteName.size()) == 0 &&
                      name[versionNoteName.size()] == 0;
    if (ours) return std::vector<std::uint8_t>(desc.begin(), desc.end());
  }
  return std::nullopt;
}

// One body serves both ELF classes, as the field names are the same and only the widths differ.
// Sections are found by type, not by name, so the string table is never consulted.
template <typename Ehdr, typename Shdr>
std::optional<std::vector<std::uint8_t>> findNote(std::span<const std::uint8_t> image) {
  Ehdr header{};
  // The loop steps by the size of the structure, so a table with entries of another size would be
  // misread.
  if (!load(image, 0, header) || header.e_shentsize != sizeof(Shdr)) return std::nullopt;
  for (std::uint64_t i = 0; i < header.e_shnum; ++i) {
    Shdr section{};
    if (!load(image, header.e_shoff + i * sizeof(Shdr), section)) return std::nullopt;
    if (section.sh_type != SHT_NOTE) continue;
    // A note section reaching outside the image ends the whole search. One that lies inside but
    // yields no matching note, even through a malformed entry, only moves the search to the next
    // section.
    if (section.sh_offset > image.size() || image.size() - section.sh_offset < section.sh_size) return std::nullopt;
    if (auto note = noteIn(image.subspan(section.sh_offset, section.sh_size))) return note;
  }
  return std::nullopt;
}

// The match is exact and case-sensitive: "setup.exe" and "setup.exe:stream" pass, while
// "setup.EXE" does not. A bare ".exe" fails too, since its only dot is the first character.
bool hasInstallerExtension(const std::filesystem::path& file) {
  std::string name = file.filename().string();
  // An alternate-stream suffix does not name the file's type.
  if (const auto colon = name.find(':'); colon != std::string::npos) name.erase(colon);
  if (name.empty() || name == "." || name == "..") return false;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return name.substr(dot) == ".exe";
}

}  // namespace

// Tables are searched in stored order and the first match wins, so a key present in several
// languages gives the value of the earliest table.
std::optional<std::string> VersionBlock::value(std::string_view key) const {
  for (const auto& table : stringTables) {
    for (const auto& [k, v] : table.entries) {
      if (k == key) return v;
    }
  }
  return std::nullopt;
}

// Layout: the thirteen fixed words, a 16-bit table count, then for each table its language, code
// page, 16-bit entry count and key/value texts. Counts above 65535 throw std::invalid_argument.
std::vector<std::uint8_t> encodeVersionBlock(const VersionBlock& block) {
  std::vector<std::uint8_t> out;
  const auto& f = block.fixed;
  for (std::uint32_t word : {f.signature, f.structureVersion, high(f.fileVersion), low(f.fileVersion),
                             high(f.productVersion), low(f.productVersion), f.flagsMask, f.flags, f.operatingSystem,
                             f.fileType, f.fileSubtype, f.dateMs, f.dateLs}) {
    put(out, word);
  }
  if (block.stringTables.size() > 0xFFFF) throw std::invalid_argument("Too many version tables");
  put<std::uint16_t>(out, static_cast<std::uint16_t>(block.stringTables.size()));
  for (const auto& table : block.stringTables) {
    if (table.entries.size() > 0xFFFF) throw std::invalid_argument("Too many version entries");
    put(out, table.language);
    put(out, table.codePage);
    put<std::uint16_t>(out, static_cast<std::uint16_t>(table.entries.size()));
    for (const auto& [key, value] : table.entries) {
      putText(out, key);
      putText(out, value);
    }
  }
  return out;
}

std::optional<VersionBlock> parseVersionBlock(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < fixedVersionBytes) return std::nullopt;
  ByteReader in(bytes);
  std::array<std::uint32_t, 13> w{};
  // The results can be ignored because the size check above already guarantees all 52 bytes.
  for (auto& word : w) in.number(word);
  if (w[0] != fixedVersionSignature) return std::nullopt;
  VersionBlock block;
  block.fixed =
      FixedVersion{w[0], w[1], split(w[2], w[3]), split(w[4], w[5]), w[6], w[7], w[8], w[9], w[10], w[11], w[12]};
  std::uint16_t tables = 0;
  if (!in.number(tables)) return std::nullopt;
  // The counts come from the input, so nothing is reserved from them; each entry must be backed by
  // bytes actually read, and a count that promises too much fails at the first missing one.
  for (std::uint16_t t = 0; t < tables; ++t) {
    VersionStringTable table;
    std::uint16_t entries = 0;
    if (!in.number(table.language) || !in.number(table.codePage) || !in.number(entries)) return std::nullopt;
    for (std::uint16_t e = 0; e < entries; ++e) {
      std::string key, value;
      if (!in.text(key) || !in.text(value)) return std::nullopt;
      table.entries.emplace_back(std::move(key), std::move(value));
    }
    block.stringTables.push_back(std::move(table));
  }
  // Leftover bytes mean the counts and the data disagree, so the block is refused as a whole.
  if (!in.atEnd()) return std::nullopt;
  return block;
}

// The size check must come first, since the magic, class and byte order are all read from the
// identification bytes. Big-endian images are turned away here because the later steps copy header
// fields without swapping them.
std::optional<std::vector<std::uint8_t>> findVersionNote(std::span<const std::uint8_t> image) {
  if (image.size() < EI_NIDENT || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0 || image[EI_DATA] != ELFDATA2LSB) {
    return std::nullopt;
  }
  if (image[EI_CLASS] == ELFCLASS64) return findNote<Elf64_Ehdr, Elf64_Shdr>(image);
  if (image[EI_CLASS] == ELFCLASS32) return findNote<Elf32_Ehdr, Elf32_Shdr>(image);
  return std::nullopt;
}

// An unreadable file, an image without the note and a malformed block all give the same empty
// result.
std::optional<VersionBlock> readVersionBlock(const std::filesystem::path& file) {
  const auto bytes = readArtifactBytes(file);
  if (!bytes) return std::nullopt;
  const auto note = findVersionNote(*bytes);
  if (!note) return std::nullopt;
  return parseVersionBlock(*note);
}

// Lays out a minimal 64-bit image: ELF header, note, section names, padding, section headers. It
// has no program headers and no code; it exists to carry the note.
std::vector<std::uint8_t> makeVersionedElfImage(const VersionBlock& block) {
  const auto desc = encodeVersionBlock(block);
  std::vector<std::uint8_t> note;
  put<std::uint32_t>(note, static_cast<std::uint32_t>(versionNoteName.size() + 1));
  put<std::uint32_t>(note, static_cast<std::uint32_t>(desc.size()));
  put<std::uint32_t>(note, versionNoteType);
  note.insert(note.end(), versionNoteName.begin(), versionNoteName.end());
  note.resize(12 + align4(versionNoteName.size() + 1), 0);
  note.insert(note.end(), desc.begin(), desc.end());
  // The descriptor size stored above excludes this padding. A block without tables has a 54-byte
  // descriptor, so two zero bytes follow it.
  note.resize(align4(note.size()), 0);

  std::string names;
  // By ELF convention offset 0 of the name table is the empty name, so real names start at 1.
  names.push_back('\0');
  const std::size_t noteNameAt = names.size();
  names.append(versionNoteSection).push_back('\0');
  const std::size_t tableNameAt = names.size();
  names.append(".shstrtab").push_back('\0');

  std::vector<std::uint8_t> image(sizeof(Elf64_Ehdr), 0);
  const std::size_t noteAt = image.size();
  image.insert(image.end(), note.begin(), note.end());
  const std::size_t namesAt = image.size();
  image.insert(image.end(), names.begin(), names.end());
  // Section headers hold 64-bit fields, so the table starts on a multiple of eight: an end at 150
  // moves to 152.
  image.resize((image.size() + 7) & ~std::size_t{7}, 0);
  const std::size_t sectionsAt = image.size();

  // Filled in only now because it needs the offset of the section table; the zero bytes put at the
  // front of the image kept its place.
  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_EXEC;
  header.e_machine = EM_X86_64;
  header.e_version = EV_CURRENT;
  header.e_ehsize = sizeof(Elf64_Ehdr);
  header.e_shoff = sectionsAt;
  header.e_shentsize = sizeof(Elf64_Shdr);
  header.e_shnum = 3;
  header.e_shstrndx = 2;
  std::memcpy(image.data(), &header, sizeof header);

  // Entry 0 stays zeroed as the null section ELF requires, so the note is 1 and the names are 2,
  // matching e_shstrndx.
  Elf64_Shdr sections[3]{};
  sections[1].sh_name = static_cast<Elf64_Word>(noteNameAt);
  sections[1].sh_type = SHT_NOTE;
  sections[1].sh_offset = noteAt;
  sections[1].sh_size = note.size();
  sections[1].sh_addralign = 4;
  sections[2].sh_name = static_cast<Elf64_Word>(tableNameAt);
  sections[2].sh_type = SHT_STRTAB;
  sections[2].sh_offset = namesAt;
  sections[2].sh_size = names.size();
  sections[2].sh_addralign = 1;
  const auto* raw = reinterpret_cast<const std::uint8_t*>(sections);
  image.insert(image.end(), raw, raw + sizeof sections);
  return image;
}

std::array<std::uint16_t, 3> parseExpectedInstallerVersion(std::string_view text) {
  std::array<std::uint16_t, 3> parts{};
  std::size_t index = 0;
  std::size_t start = 0;
  for (;;) {
    const auto dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    std::uint32_t value = 0;
    // The index check comes before the store below, so a fourth part throws instead of writing
    // past the array.
    if (index >= parts.size() || part.empty()) throw std::runtime_error("The expected installer version is invalid");
    for (const char c : part) {
      if (c < '0' || c > '9') throw std::runtime_error("The expected installer version is invalid");
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Checked after each digit, so the value never exceeds 65535 * 10 + 9 and cannot overflow
      // however long the part is.
      if (value > 65535) throw std::runtime_error("The expected installer version is invalid");
    }
    parts[index++] = static_cast<std::uint16_t>(value);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (index != parts.size()) throw std::runtime_error("The expected installer version is invalid");
  return parts;
}

void checkInstallerVersion(const std::filesystem::path& file, std::string_view expectedVersion) {
  const auto block = readVersionBlock(file);
  if (!block) throw std::runtime_error("The installer version is unavailable");
  const auto expected = parseExpectedInstallerVersion(expectedVersion);
  const auto& v = block->fixed.fileVersion;
  if (v[0] != expected[0] || v[1] != expected[1] || v[2] != expected[2] || v[3] != 0) {
    throw std::runtime_error("The installer version does not match the update");
  }
}

namespace {

void checkInstallerPathAndVersion(const std::filesystem::path& file, std::string_view expectedVersion) {
  std::error_code error;
  // The overload with an error code keeps filesystem errors from throwing, so they end in the same
  // message as a wrong extension.
  const bool regular = std::filesystem::is_regular_file(file, error);
  if (!hasInstallerExtension(file) || !regular || error) throw std::runtime_error("The installer path is invalid");
  checkInstallerVersion(file, expectedVersion);
}

// The installer must come from the same signer as the host executable. Trust is checked on both
// files before their signers are compared, and no result is returned, so a refusal can reach the
// caller only as an exception.
void checkInstallerSigner(const std::filesystem::path& file, const std::filesystem::path& hostExecutable) {
  verifyAuthenticodeTrust(file);
  verifyAuthenticodeTrust(hostExecutable);
  requireSameSigner(readArtifactSigner(file, false), readArtifactSigner(hostExecutable, false));
}

}  // namespace

void verifyInstallerArtifact(const std::filesystem::path& file, std::string_view expectedVersion,
                             const std::filesystem::path& hostExecutable) {
  checkInstallerPathAndVersion(file, expectedVersion);
  checkInstallerSigner(file, hostExecutable);
}

// Same checks against the program's own host executable, which is resolved only after path and
// version have passed.
void verifyInstallerArtifact(const std::filesystem::path& file, std::string_view expectedVersion) {
  checkInstallerPathAndVersion(file, expectedVersion);
  checkInstallerSigner(file, resolveNativeHostExecutable());
}

}  // namespace murmurquill::platform::crypto
