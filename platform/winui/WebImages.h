#pragma once
// Pictures a `BitmapImage` shows from "https://" addresses. The UI layer fetches nothing itself:
// the application installs a fetcher over its own HTTP client; without one such a picture fails
// to open. A fetched picture is kept by its address (the newest 64), so a second image of the
// same address opens from memory, unless its creation options ignore that cache.

#include <functional>
#include <optional>
#include <string>

namespace murmurquill::platform::winui {

// Answers the bytes at `url`, or nothing when they could not be had; may answer on any thread,
// at most once.
using WebImageDone = std::function<void(std::optional<std::string> bytes)>;
using WebImageFetcher = std::function<void(const std::string& url, WebImageDone done)>;

void setWebImageFetcher(WebImageFetcher fetcher);

// Installs a fetcher for a test's lifetime and forgets the pictures kept before and after it.
class ScopedWebImageFetcher {
 public:
  explicit ScopedWebImageFetcher(WebImageFetcher fetcher);
  ~ScopedWebImageFetcher();
  ScopedWebImageFetcher(const ScopedWebImageFetcher&) = delete;
  ScopedWebImageFetcher& operator=(const ScopedWebImageFetcher&) = delete;
};

}  // namespace murmurquill::platform::winui
