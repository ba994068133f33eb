/*
 * Checks a payload tree or archive against its signed manifest and throws at the first thing that
 * does not match. Proof runs in a chain: the catalogue's signature vouches for a tag, the tag for
 * the manifest's bytes, and the manifest for the path, size and digest of what it lists. The
 * manifest is therefore parsed only after verifyManifestCatalogBytes has accepted its bytes.
 * extractVerifiedPayload follows the chain twice, first on entries read from the archive, then
 * through verifyPayload on the unpacked tree.
 */
#include "launcher/Update/PayloadVerification.h"

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <system_error>

#include "launcher/Update/UpdateArchive.h"
#include "platform/core/Environment.h"
#include "platform/core/Utf.h"
#include "platform/crypto/Sha256.h"
#include "platform/crypto/SignerCertificate.h"
#include "platform/fs/File.h"

namespace murmurquill::launcher {

namespace fs = std::filesystem;
namespace crypto = platform::crypto;
using json = nlohmann::json;

namespace {

// Bytes per read in sha256File. The stop token is polled once per chunk, so this also bounds the
// work done after a stop is requested.
constexpr std::size_t digestChunk = 131072;

// The alphabet sets the case: lower for file digests, upper for catalogue tags. The high half of a
// byte comes first, so 0xAF takes alphabet[10], then alphabet[15].
std::string hexOf(const crypto::Sha256Digest& digest, const char* alphabet) {
  std::string text;
  text.reserve(digest.size() * 2);
  for (const auto byte : digest) {
    text.push_back(alphabet[byte >> 4]);
    text.push_back(alphabet[byte & 0xF]);
  }
  return text;
}

// Cancelling is an exception, so it unwinds through the same cleanup as a failure. A default
// token, as verifyPayloadCommand passes, never stops.
void checkStop(const std::stop_token& stop) {
  if (stop.stop_requested()) throw std::runtime_error("Update cancelled");
}

// One message for failed trust, a catalogue that cannot be split and a missing tag.
[[noreturn]] void catalogInvalid() { throw std::runtime_error("Payload manifest catalog signature is invalid"); }

// The first line must equal the header exactly and is not compared with the tag. Empty content
// gives false, and a '\r' before the '\n' stays in the line and spoils the match.
bool catalogLists(std::span<const std::uint8_t> content, const std::string& tag) {
  const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
  std::size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    // A last line without '\n' still counts; start then becomes size + 1, which ends the loop.
    if (end == std::string_view::npos) end = text.size();
    const auto line = text.substr(start, end - start);
    if (first) {
      if (line != payloadCatalogHeader) return false;
      first = false;
    } else if (line == tag) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

PayloadTrust PayloadTrust::fromEnvironment() {
  if (const auto setting = platform::environmentVariable("MURMURQUILL_UPDATE_SIGNER")) {
    // An unreadable certificate file is passed on as empty text; there is no fallback to the
    // launcher's own signer once the setting exists.
    return PayloadTrust{crypto::signerOfCertificatePem(platform::fs::readWholeFile(*setting).value_or(""))};
  }
  return PayloadTrust{crypto::readArtifactSigner(crypto::resolveNativeHostExecutable(), false)};
}

std::string sha256File(const fs::path& file, std::stop_token stop) {
  auto hasher = crypto::Sha256::create();
  if (!hasher) throw std::runtime_error("Unable to initialize SHA-256");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("Unable to open file for SHA-256");
  // Left unset: only what a read fills is hashed.
  const auto buffer = std::make_unique_for_overwrite<char[]>(digestChunk);
  while (in) {
    checkStop(stop);
    in.read(buffer.get(), static_cast<std::streamsize>(digestChunk));
    // A short last read sets the stream's fail state, but gcount still tells what arrived: 300007
    // bytes come as 131072, 131072 and 37863.
    const auto read = static_cast<std::size_t>(in.gcount());
    if (read == 0) break;
    if (!hasher.value().update(std::string_view(buffer.get(), read))) {
      throw std::runtime_error("Unable to calculate SHA-256");
    }
  }
  // The loop ends on a read error as well as at the end of the file; without this check a partly
  // read file would get a digest.
  if (in.bad()) throw std::runtime_error("Unable to calculate SHA-256");
  auto digest = hasher.value().finish();
  if (!digest) throw std::runtime_error("Unable to finish SHA-256");
  return hexOf(digest.value(), "0123456789abcdef");
}

std::string readSignedMetadataFile(const fs::path& file, std::uint64_t limit) {
  std::error_code error;
  // This follows links; in a payload tree a linked manifest or catalogue is refused later, by the
  // walk in verifyPayload.
  if (!fs::is_regular_file(file, error)) throw std::runtime_error("Unable to read file");
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("Unable to read file");
  const auto end = in.tellg();
  // A failed tellg gives -1, which must be caught before the cast makes it a huge number. Exactly
  // `limit` bytes are accepted, and the check precedes the allocation.
  if (end < 0 || static_cast<std::uint64_t>(end) > limit) {
    throw std::runtime_error("Signed update metadata is too large");
  }
  std::string bytes(static_cast<std::size_t>(end), '\0');
  in.seekg(0);
  // Reading exactly `end` bytes fails if the file has shrunk since, so no partly filled text is
  // returned.
  if (!bytes.empty() && !in.read(bytes.data(), end)) throw std::runtime_error("Unable to read file");
  return bytes;
}

// Used by both signing and checking, so the two sides agree on the case; catalogLists compares
// tags as plain text.
std::string catalogMemberTag(std::string_view bytes) {
  const auto digest = crypto::sha256(bytes);
  if (!digest) throw std::runtime_error("Unable to calculate the payload manifest catalog hash");
  return hexOf(digest.value(), "0123456789ABCDEF");
}

// Each check covers what the others leave open: trust alone would accept another signer under the
// same root, and the signer alone says nothing about this manifest.
void verifyManifestCatalogBytes(std::string_view manifestBytes, std::string_view catalogText,
                                const PayloadTrust& trust) {
  const std::span<const std::uint8_t> catalogBytes(reinterpret_cast<const std::uint8_t*>(catalogText.data()),
                                                   catalogText.size());
  try {
    crypto::verifyAuthenticodeTrust(catalogBytes);
  } catch (const crypto::InstallationDiagnosticError&) {
    catalogInvalid();
  }
  // The tag is looked for in the split-off content only, so bytes of the signature or trailer
  // cannot pass for a listed line.
  const auto parts = crypto::splitEmbeddedSignature(catalogBytes);
  if (!parts || !catalogLists(parts->content, catalogMemberTag(manifestBytes))) catalogInvalid();
  // Outside the try block, so a wrong signer keeps its own message.
  crypto::requireSameSigner(crypto::readArtifactSigner(catalogBytes), trust.signer);
}

void verifyManifestCatalog(const fs::path& manifest, const fs::path& catalog, const PayloadTrust& trust) {
  const std::string manifestBytes = readSignedMetadataFile(manifest, signedMetadataLimit);
  const std::string catalogText = readSignedMetadataFile(catalog, signedMetadataLimit);
  verifyManifestCatalogBytes(manifestBytes, catalogText, trust);
}

namespace {

// The digest stays as the manifest spells it and is later compared as text, so upper-case hex does
// not match.
struct ListedFile {
  std::string path;  // portable
  std::uint64_t size = 0;
  std::string sha256;
};

// The files a verified manifest lists, once it names the release; its paths safe and unique.
std::vector<ListedFile> listedFilesOf(std::string_view manifestBytes, const UpdateDescriptor& release,
                                      const std::stop_token& stop) {
  const json manifest = json::parse(manifestBytes);
  // is_object comes first because value() throws on anything else. A missing field takes its
  // default: without schemaVersion the 0 fails the comparison with 1.
  const bool same = manifest.is_object() && manifest.value("schemaVersion", std::uint64_t{0}) == 1 &&
                    manifest.value("version", std::string()) == release.version &&
                    manifest.value("channel", std::string()) == release.channel &&
                    manifest.value("architecture", std::string()) == release.architecture &&
                    manifest.contains("files") && manifest.at("files").is_array();
  if (!same) throw std::runtime_error("Payload manifest does not match the update feed");
  std::vector<ListedFile> files;
  std::set<std::string> seen;
  for (const auto& entry : manifest.at("files")) {
    checkStop(stop);
    const std::string path = entry.at("path").get<std::string>();
    if (!platform::isWellFormedUtf8(path)) throw std::runtime_error("Invalid UTF-8 text");
    std::string portable = portableArchivePath(path);
    // The set holds the portable form, so "app\x" and "app/x" collide, while the path rule is
    // applied to the path as written.
    if (!isSafeRelativePath(path) || !seen.insert(portable).second) {
      throw std::runtime_error("Payload manifest contains an invalid path");
    }
    const std::uint64_t size = entry.at("size").get<std::uint64_t>();
    files.push_back({std::move(portable), size, entry.at("sha256").get<std::string>()});
  }
  return files;
}

}  // namespace

// Two passes: from manifest to disk, which finds missing and changed files, then from disk to
// manifest, which finds unlisted files and links.
void verifyPayload(const fs::path& directory, const UpdateDescriptor& release, std::stop_token stop,
                   const PayloadTrust& trust) {
  checkStop(stop);
  const fs::path manifestPath = directory / payloadManifestName;
  const std::string manifestBytes = readSignedMetadataFile(manifestPath, signedMetadataLimit);
  verifyManifestCatalogBytes(manifestBytes, readSignedMetadataFile(directory / payloadCatalogName, signedMetadataLimit),
                             trust);
  std::set<std::string> listed;
  for (const auto& entry : listedFilesOf(manifestBytes, release, stop)) {
    checkStop(stop);
    listed.insert(entry.path);
    const fs::path file = directory / fs::path(entry.path);
    std::error_code error;
    // A link is never a payload file, whatever it points at.
    const auto status = fs::symlink_status(file, error);
    // A missing file falls through to the next line and its plain message; other errors keep their
    // cause.
    if (error && error != std::errc::no_such_file_or_directory) throw fs::filesystem_error("status", file, error);
    if (!fs::is_regular_file(status)) throw std::runtime_error("Payload file verification failed");
    const auto actual = fs::file_size(file, error);
    if (error) throw fs::filesystem_error("file_size", file, error);
    // Comparing sizes first spares hashing a file that cannot match.
    if (actual != entry.size) throw std::runtime_error("Payload file verification failed");
    if (sha256File(file, stop) != entry.sha256) throw std::runtime_error("Payload file verification failed");
  }
  std::error_code error;
  // Both this root and the walked paths are made canonical, so the relative path comes out right
  // even if `directory` is itself reached through a link.
  const fs::path root = fs::weakly_canonical(directory, error);
  if (error) throw fs::filesystem_error("weakly_canonical", directory, error);
  fs::recursive_directory_iterator walk(directory, error);
  if (error) throw fs::filesystem_error("recursive_directory_iterator::recursive_directory_iterator", directory, error);
  // By default the iterator does not enter linked directories, and the link check below throws
  // before the walk moves on.
  for (const fs::recursive_directory_iterator end; walk != end;) {
    checkStop(stop);
    const auto status = walk->symlink_status(error);
    if (error && error != std::errc::no_such_file_or_directory) {
      throw fs::filesystem_error("directory_entry::status", walk->path(), error);
    }
    // A link anywhere in a verified tree could lead a later reader or remover outside it.
    if (fs::is_symlink(status)) throw std::runtime_error("Payload contains a link");
    if (fs::is_regular_file(status)) {
      const fs::path full = fs::weakly_canonical(walk->path(), error);
      if (error) throw fs::filesystem_error("weakly_canonical", walk->path(), error);
      const std::string relative = full.lexically_relative(root).generic_string();
      // The manifest cannot hold its own digest, and the catalogue is made from the manifest, so
      // both pass by name, at the root only: an unlisted "app/payload.manifest.cat" is refused.
      // Directories need no listing.
      if (relative != payloadManifestName && relative != payloadCatalogName && !listed.contains(relative)) {
        throw std::runtime_error("Payload contains a file outside its manifest");
      }
    }
    walk.increment(error);
    if (error) throw fs::filesystem_error("recursive_directory_iterator::operator++", directory, error);
  }
  // A signed manifest that does not list the program passes both passes above, so its presence
  // needs a check of its own.
  const auto executable = fs::symlink_status(directory / "app" / "MurmurQuill.exe", error);
  if (error && error != std::errc::no_such_file_or_directory) {
    throw fs::filesystem_error("status", directory / "app" / "MurmurQuill.exe", error);
  }
  if (!fs::is_regular_file(executable)) throw std::runtime_error("Payload application executable is missing");
}

void extractVerifiedPayload(const fs::path& archive, const fs::path& destination, const UpdateDescriptor& release,
                            std::stop_token stop, const PayloadTrust& trust) {
  checkStop(stop);
  // The small signed part first: nothing is written before the signer and the release are known.
  const std::string manifestBytes = readUpdateArchiveEntry(archive, payloadManifestName, signedMetadataLimit);
  const std::string catalogBytes = readUpdateArchiveEntry(archive, payloadCatalogName, signedMetadataLimit);
  verifyManifestCatalogBytes(manifestBytes, catalogBytes, trust);
  // The manifest and catalogue are allowed here by hand, at the sizes just read.
  AllowedArchiveFiles allowed{{std::string(payloadManifestName), manifestBytes.size()},
                              {std::string(payloadCatalogName), catalogBytes.size()}};
  std::uint64_t total = 0;
  for (auto& file : listedFilesOf(manifestBytes, release, stop)) {
    // Subtracting avoids the wrap that total + file.size could have with a huge listed size. total
    // never exceeds the limit, so the difference cannot go negative; with 10 bytes left, 10 pass
    // and 11 are refused.
    if (file.size > archiveExpansionLimit - total) {
      throw std::runtime_error("Update archive expands beyond the safety limit");
    }
    total += file.size;
    allowed.emplace(std::move(file.path), file.size);
  }
  try {
    extractUpdateArchive(archive, destination, stop, &allowed);
    // The unpacked bytes are proved anew, signature included, since extraction reads the archive
    // separately from the checks above.
    verifyPayload(destination, release, stop, trust);
  } catch (...) {
    // Removes all that the destination holds, even what was there before the call. A failed
    // removal is ignored so that the first error is the one rethrown. Refusals before the try
    // block leave the destination untouched.
    std::error_code ignored;
    fs::remove_all(destination, ignored);
    throw;
  }
}

// The four arguments include the program and the mode's name, neither of which is looked at here.
int verifyPayloadCommand(const std::vector<std::string>& arguments, const PayloadTrust& trust) {
  if (arguments.size() != 4) return 2;
  const auto text = platform::fs::readWholeFile(arguments[3]);
  if (!text) return 2;
  const UpdateDescriptor descriptor = parsePayloadDescriptor(*text);
  const fs::path archive = arguments[2];
  if (sha256File(archive, {}) != descriptor.payloadSha256) return 3;
  fs::path scratch = archive;
  // += extends the name instead of adding a path element: "a.zip" gives "a.zip.verify" beside it.
  scratch += ".verify";
  std::error_code ignored;
  // Files left by an earlier run would be refused as outside the manifest.
  fs::remove_all(scratch, ignored);
  extractVerifiedPayload(archive, scratch, descriptor, {}, trust);
  fs::remove_all(scratch, ignored);
  return 0;
}

// Takes manifest texts, not paths, and writes the form that catalogLists reads. With no manifests
// the content is the header alone, which matches nothing.
std::vector<std::uint8_t> signPayloadCatalog(const std::vector<std::string>& manifests,
                                             const std::string& certificatePem, const std::string& privateKeyPem) {
  std::string content(payloadCatalogHeader);
  content.push_back('\n');
  for (const auto& manifest : manifests) content += catalogMemberTag(manifest) + "\n";
  return crypto::signEmbedded(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()),
                              certificatePem, privateKeyPem);
}

}  // namespace murmurquill::launcher
