#include "launcher/Update/PayloadPacking.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "launcher/Update/PayloadVerification.h"
#include "platform/crypto/Sha256.h"
#include "platform/fs/File.h"

namespace murmurquill::launcher {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

std::string lowerHex(std::string_view bytes) {
  const auto digest = platform::crypto::sha256(bytes);
  if (!digest) throw std::runtime_error("Unable to calculate SHA-256");
  static constexpr char alphabet[] = "0123456789abcdef";
  std::string text;
  for (const auto byte : digest.value()) {
    text.push_back(alphabet[byte >> 4]);
    text.push_back(alphabet[byte & 0xF]);
  }
  return text;
}

}  // namespace

void writeZipArchive(const fs::path& archive, const std::vector<ArchiveEntry>& entries) {
  zipFile zip = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
  if (!zip) throw std::runtime_error("Unable to create archive");
  bool ok = true;
  for (const auto& entry : entries) {
    zip_fileinfo info{};
    info.external_fa = entry.externalAttributes;
    const bool raw = entry.declaredSize || entry.declaredCrc;
    // Version made by: Unix (3) in the high byte, so readers take the upper attribute half as a mode.
    ok = ok && zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                       raw ? 0 : Z_DEFLATED, raw ? 0 : Z_DEFAULT_COMPRESSION, raw ? 1 : 0, -MAX_WBITS,
                                       8, Z_DEFAULT_STRATEGY, nullptr, 0, 3 << 8, 0, 0) == ZIP_OK;
    ok = ok && zipWriteInFileInZip(zip, entry.data.data(), static_cast<unsigned>(entry.data.size())) == ZIP_OK;
    if (raw) {
      const auto crc = entry.declaredCrc.value_or(static_cast<std::uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size()))));
      ok = ok && zipCloseFileInZipRaw64(zip, entry.declaredSize.value_or(entry.data.size()), crc) == ZIP_OK;
    } else {
      ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    }
  }
  ok = zipClose(zip, nullptr) == ZIP_OK && ok;
  if (!ok) throw std::runtime_error("Unable to write archive");
}

std::string payloadManifestFor(const std::string& version, const std::string& channel, const std::string& architecture,
                               const std::vector<PayloadFile>& files) {
  json list = json::array();
  for (const auto& file : files) {
    list.push_back({{"path", file.path}, {"size", file.data.size()}, {"sha256", lowerHex(file.data)}});
  }
  return json{{"schemaVersion", 1},
              {"version", version},
              {"channel", channel},
              {"architecture", architecture},
              {"files", std::move(list)}}
             .dump(2) +
         "\n";
}

std::vector<PayloadFile> payloadFilesOf(const fs::path& tree) {
  std::vector<PayloadFile> files;
  for (const auto& entry : fs::recursive_directory_iterator(tree)) {
    if (!entry.is_regular_file()) continue;
    const bool executable = (entry.status().permissions() & fs::perms::owner_exec) != fs::perms::none;
    files.push_back({entry.path().lexically_relative(tree).generic_string(),
                     platform::fs::readWholeFile(entry.path()).value_or(""), executable});
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return files;
}

PackedPayload packPayload(const std::vector<PayloadFile>& files, const fs::path& archive, const std::string& version,
                          const std::string& channel, const std::string& architecture, const PayloadSigningKey& key) {
  const std::string manifest = payloadManifestFor(version, channel, architecture, files);
  const auto catalog = signPayloadCatalog({manifest}, key.certificatePem, key.privateKeyPem);
  std::vector<ArchiveEntry> entries;
  entries.push_back({std::string(payloadManifestName), manifest});
  entries.push_back({std::string(payloadCatalogName), std::string(catalog.begin(), catalog.end())});
  // Unix modes in the upper half of the external attributes, as a Unix packer writes them.
  for (const auto& file : files)
    entries.push_back({file.path, file.data, (file.executable ? 0100755u : 0100644u) << 16});
  writeZipArchive(archive, entries);
  const std::string bytes = platform::fs::readWholeFile(archive).value_or("");
  return {bytes.size(), lowerHex(bytes)};
}

}  // namespace murmurquill::launcher
