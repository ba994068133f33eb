// A downloaded payload archive as the launcher unpacks it, and a payload catalogue as it reads
// one: whatever the archive holds, nothing may land outside the folder it is extracted into.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/FuzzScratch.h"
#include "launcher/Update/PayloadVerification.h"
#include "launcher/Update/UpdateArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  namespace l = murmurquill::launcher;
  static const fs::path scratch = [] {
    fs::path folder = murmurquill::fuzz::makeScratchFolder("update-archive");
    // The fixed manifest the catalogue check reads; nothing below writes it again.
    std::ofstream(folder / "payload.manifest.json", std::ios::binary | std::ios::trunc) << "{}";
    return folder;
  }();
  const fs::path archive = scratch / "payload.zip";
  const fs::path out = scratch / "out" / "extracted";
  std::error_code ignored;
  fs::remove_all(scratch / "out", ignored);
  {
    std::ofstream(archive, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    l::extractUpdateArchive(archive, out, {});
  } catch (const std::exception&) {
  }
  // Only the destination may have been written below the scratch folder's "out".
  for (const auto& entry : fs::directory_iterator(scratch / "out", ignored)) {
    if (entry.path().filename() != "extracted") std::abort();
  }
  for (const auto& entry : fs::recursive_directory_iterator(scratch / "out", ignored)) {
    if (entry.is_symlink()) std::abort();
  }
  // The signed path: its small entries read within their limit (extractVerifiedPayload reads the
  // manifest entry first, as readUpdateArchiveEntry with the metadata limit; reading it here as
  // well only opened and searched the archive once more), and without a trusted root the archive
  // is refused before anything is unpacked (nothing stays behind).
  const fs::path verified = scratch / "out" / "verified";
  try {
    l::UpdateDescriptor release;
    release.version = "2.0.0";
    release.channel = "stable";
    release.architecture = "x64";
    l::extractVerifiedPayload(archive, verified, release, {}, l::PayloadTrust{});
    std::abort();  // no signing root is configured: nothing can verify
  } catch (const std::exception&) {
  }
  if (fs::exists(fs::symlink_status(verified, ignored))) std::abort();
  // The same bytes as a catalogue over a fixed manifest: read and refused, never trusted.
  try {
    l::verifyManifestCatalog(scratch / "payload.manifest.json", archive, l::PayloadTrust{});
    std::abort();  // no signing root is configured: nothing can verify
  } catch (const std::exception&) {
  }
  return 0;
}
