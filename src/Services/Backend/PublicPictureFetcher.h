#pragma once
// Fetches pictures from public https addresses (a profile picture, an application's icon) for
// the UI layer's bitmaps, one at a time on the shared pool (a few a session, so no thread of its
// own sleeps between them). No credentials travel (see `fetchPublic`); only a 200 answer of at
// most 10 MiB counts.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "Services/Foundation/Threading/PooledSerialExecutor.h"

namespace murmurquill {

class PublicPictureFetcher {
 public:
  static constexpr std::size_t pictureLimit = 10 * 1024 * 1024;
  using Done = std::function<void(std::optional<std::string> bytes)>;

  explicit PublicPictureFetcher(std::u16string userAgent);
  // Ends the fetch under way, waits for it, and answers every waiting one with nothing.
  ~PublicPictureFetcher();
  PublicPictureFetcher(const PublicPictureFetcher&) = delete;
  PublicPictureFetcher& operator=(const PublicPictureFetcher&) = delete;

  // `done` runs once: on the fetcher's executor, or, for a fetch still waiting when the fetcher
  // is destroyed, on the destroying thread.
  void fetch(std::string url, Done done);

 private:
  void fetchNext();

  std::u16string userAgent_;
  std::mutex mutex_;
  std::deque<std::pair<std::string, Done>> waiting_;
  std::stop_source stop_;
  // Destroyed first, in the destructor, draining its items (which find the stop requested).
  std::unique_ptr<PooledSerialExecutor> executor_;
};

}  // namespace murmurquill
