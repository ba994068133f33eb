#include "launcher/Update/PayloadPacking.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <fstream>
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

std::uint32_t crcOf(std::string_view data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// A deflate kept for a later pack: written beside its name and renamed into it, so that a pack
// that stops half-way leaves no partial stream for the next one to take as whole.
void keepDeflate(const fs::path& file, const std::string& stream) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  const fs::path partial = file.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(stream.data(), static_cast<std::streamsize>(stream.size()));
    if (!out.flush()) {
      fs::remove(partial, ec);
      return;  // the pack goes on without it; the next one deflates again
    }
  }
  fs::rename(partial, file, ec);
  if (ec) fs::remove(partial, ec);
}

}  // namespace

ArchiveEntry deflateEntry(std::string name, std::string_view data, std::uint32_t attributes) {
  // zlib counts one call's input in 32 bits, as minizip does for a write.
  if (data.size() > UINT_MAX) throw std::runtime_error("Entry too large to deflate: " + name);
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("Unable to deflate " + name);
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  const auto written = stream.total_out;
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("Unable to deflate " + name);
  out.resize(written);
  ArchiveEntry entry(std::move(name), std::move(out), attributes);
  entry.deflated = true;
  entry.declaredSize = data.size();
  entry.declaredCrc = crcOf(data);
  return entry;
}

void writeZipArchive(const fs::path& archive, const std::vector<ArchiveEntry>& entries) {
  zipFile zip = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
  if (!zip) throw std::runtime_error("Unable to create archive");
  bool ok = true;
  for (const auto& entry : entries) {
    zip_fileinfo info{};
    info.external_fa = entry.externalAttributes;
    const bool raw = entry.deflated || entry.declaredSize || entry.declaredCrc;
    const bool deflate = entry.deflated || !raw;
    // Version made by: Unix (3) in the high byte, so readers take the upper attribute half as a mode.
    ok = ok && zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                       deflate ? Z_DEFLATED : 0, deflate ? Z_DEFAULT_COMPRESSION : 0, raw ? 1 : 0,
                                       -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 3 << 8, 0, 0) == ZIP_OK;
    ok = ok && zipWriteInFileInZip(zip, entry.data.data(), static_cast<unsigned>(entry.data.size())) == ZIP_OK;
    if (raw) {
      const auto crc = entry.declaredCrc.value_or(crcOf(entry.data));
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
                          const std::string& channel, const std::string& architecture, const PayloadSigningKey& key,
                          const std::optional<fs::path>& deflatedFiles) {
  const std::string manifest = payloadManifestFor(version, channel, architecture, files);
  const auto catalog = signPayloadCatalog({manifest}, key.certificatePem, key.privateKeyPem);
  std::vector<ArchiveEntry> entries;
  entries.push_back({std::string(payloadManifestName), manifest});
  entries.push_back({std::string(payloadCatalogName), std::string(catalog.begin(), catalog.end())});
  // Unix modes in the upper half of the external attributes, as a Unix packer writes them.
  for (const auto& file : files) {
    const std::uint32_t mode = (file.executable ? 0100755u : 0100644u) << 16;
    if (!deflatedFiles) {
      entries.push_back({file.path, file.data, mode});
      continue;
    }
    const fs::path kept = *deflatedFiles / (lowerHex(file.data) + ".deflate");
    if (auto stream = platform::fs::readWholeFile(kept)) {
      ArchiveEntry entry(file.path, std::move(*stream), mode);
      entry.deflated = true;
      entry.declaredSize = file.data.size();
      entry.declaredCrc = crcOf(file.data);
      entries.push_back(std::move(entry));
    } else {
      entries.push_back(deflateEntry(file.path, file.data, mode));
      keepDeflate(kept, entries.back().data);
    }
  }
  writeZipArchive(archive, entries);
  const std::string bytes = platform::fs::readWholeFile(archive).value_or("");
  return {bytes.size(), lowerHex(bytes)};
}

}  // namespace murmurquill::launcher
