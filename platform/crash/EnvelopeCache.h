#pragma once
// The client's offline cache: the "cache" folder of the crash database, one file per envelope.
//
// 1. `store` writes a temporary sibling and renames it into place, so a reader (the transport
//    thread, or the next start) never sees half an envelope.
// 2. `trim` removes the temporaries of stores killed before their rename, and keeps at most `maxItems` envelopes and
// `maxBytes` in total, none older than `maxAge`
//    by the time in its name; the oldest go first. Files that are not cached envelopes stay.
// 3. Not thread-safe by itself: the client calls it from one thread at a time.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmurquill::platform::crash {

struct CacheLimits {
  std::size_t maxItems = 16;
  std::uint64_t maxBytes = 8ull * 1024 * 1024;
  std::chrono::seconds maxAge{604800};
};

// Creates the folder and its missing parents 0700 and tightens an existing one of ours to 0700;
// false when it cannot be made or is not a real folder of this user.
bool makeEnvelopeFolderPrivate(const std::filesystem::path& folder);

class EnvelopeCache {
 public:
  EnvelopeCache(std::filesystem::path folder, CacheLimits limits);

  const std::filesystem::path& folder() const noexcept { return folder_; }

  // The stored file, or nullopt when the folder or the file could not be written.
  std::optional<std::filesystem::path> store(std::int64_t unixMs, std::string_view eventId, std::string_view envelope);
  // Cached envelopes, oldest first.
  std::vector<std::filesystem::path> list() const;
  void trim(std::int64_t nowUnixMs);
  static std::optional<std::string> read(const std::filesystem::path& file);

 private:
  std::filesystem::path folder_;
  CacheLimits limits_;
};

}  // namespace murmurquill::platform::crash
