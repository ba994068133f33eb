#pragma once
// Fetches pictures from public https addresses (a profile picture, an application's icon) for
// the UI layer's bitmaps, one at a time on a worker of its own that sleeps while nothing is
// asked. No credentials travel (see `fetchPublic`); only a 200 answer of at most 10 MiB counts.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace murmurquill {

class PublicPictureFetcher {
 public:
  static constexpr std::size_t pictureLimit = 10 * 1024 * 1024;
  using Done = std::function<void(std::optional<std::string> bytes)>;

  explicit PublicPictureFetcher(std::u16string userAgent);
  // Ends the fetch under way and answers every waiting one with nothing.
  ~PublicPictureFetcher();
  PublicPictureFetcher(const PublicPictureFetcher&) = delete;
  PublicPictureFetcher& operator=(const PublicPictureFetcher&) = delete;

  // `done` runs on the worker, once.
  void fetch(std::string url, Done done);

 private:
  void run(std::stop_token stop);

  std::u16string userAgent_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::pair<std::string, Done>> waiting_;
  std::jthread worker_;
};

}  // namespace murmurquill
