#pragma once
// Packing of payload archives: the build's packing step, the update-feed stand-in and tests.
//
// 1. `writeZipArchive` writes entries in order, deflated; an entry may carry its own external
//    attributes, a stored copy with a declared size or CRC of its own (for archives that lie), or
//    data deflated already (`deflateEntry`), written as it is.
// 2. `packPayload` turns a tree that holds "app/MurmurQuill.exe" into a payload archive: every
//    regular file listed in "payload.manifest.json" for the release, the manifest's catalogue
//    signed by the given key, all packed in one ZIP. Returns the archive's size and SHA-256.
//    Given a folder of deflated files, it deflates a file's bytes only when the folder holds no
//    deflate of the same bytes (named by their SHA-256) and keeps each one it makes there: the
//    stand-in's runs pack the same build's programs again and again for each release they offer.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murmurquill::launcher {

struct ArchiveEntry {
  ArchiveEntry(std::string entryName, std::string entryData, std::uint32_t attributes = 0)
      : name(std::move(entryName)), data(std::move(entryData)), externalAttributes(attributes) {}
  std::string name;
  std::string data;
  std::uint32_t externalAttributes = 0;
  std::optional<std::uint64_t> declaredSize;  // stored raw with this uncompressed size
  std::optional<std::uint32_t> declaredCrc;   // stored raw with this CRC
  bool deflated = false;  // data is a raw deflate stream of declaredSize bytes whose CRC is declaredCrc
};
// The entry `name` with `data` deflated now, as writeZipArchive would, to be written later as it is.
ArchiveEntry deflateEntry(std::string name, std::string_view data, std::uint32_t attributes = 0);
// Throws std::runtime_error when the archive cannot be written.
void writeZipArchive(const std::filesystem::path& archive, const std::vector<ArchiveEntry>& entries);

struct PayloadSigningKey {
  std::string certificatePem;
  std::string privateKeyPem;
};

struct PayloadFile {
  PayloadFile(std::string filePath, std::string fileData, bool isExecutable = false)
      : path(std::move(filePath)), data(std::move(fileData)), executable(isExecutable) {}
  std::string path;  // relative, '/' separated
  std::string data;
  bool executable = false;  // packed with a program's mode, which extraction keeps
};

struct PackedPayload {
  std::uint64_t size = 0;
  std::string sha256;
};

// The manifest text for the files (digests lower-case hex).
std::string payloadManifestFor(const std::string& version, const std::string& channel, const std::string& architecture,
                               const std::vector<PayloadFile>& files);
// The files of a tree, regular files only, in a stable order, programs marked by their mode.
std::vector<PayloadFile> payloadFilesOf(const std::filesystem::path& tree);
PackedPayload packPayload(const std::vector<PayloadFile>& files, const std::filesystem::path& archive,
                          const std::string& version, const std::string& channel, const std::string& architecture,
                          const PayloadSigningKey& key, const std::optional<std::filesystem::path>& deflatedFiles = {});

}  // namespace murmurquill::launcher
