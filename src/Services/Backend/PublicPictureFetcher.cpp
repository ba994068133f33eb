#include "Services/Backend/PublicPictureFetcher.h"

#include "Services/Backend/BackendExchange.h"

namespace murmurquill {

PublicPictureFetcher::PublicPictureFetcher(std::u16string userAgent)
    : userAgent_(std::move(userAgent)), worker_([this](std::stop_token stop) { run(stop); }) {}

PublicPictureFetcher::~PublicPictureFetcher() {
  worker_.request_stop();
  wake_.notify_all();
  worker_.join();
  std::deque<std::pair<std::string, Done>> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(waiting_);
  }
  for (auto& [url, done] : left) done(std::nullopt);
}

void PublicPictureFetcher::fetch(std::string url, Done done) {
  {
    std::lock_guard lock(mutex_);
    waiting_.emplace_back(std::move(url), std::move(done));
  }
  wake_.notify_one();
}

void PublicPictureFetcher::run(std::stop_token stop) {
  BackendExchangeSettings settings;
  settings.userAgent = userAgent_;
  for (;;) {
    std::pair<std::string, Done> next;
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, stop, [&] { return !waiting_.empty(); })) return;
      next = std::move(waiting_.front());
      waiting_.pop_front();
    }
    std::optional<std::string> bytes;
    try {
      auto outcome =
          fetchPublic(next.first, u"image/png, image/jpeg, image/webp, image/*", pictureLimit, stop, settings);
      if (outcome.hasStatus(200)) bytes = std::move(outcome.response->body);
    } catch (...) {
      // An address that cannot be requested is a picture that does not open.
    }
    next.second(std::move(bytes));
  }
}

}  // namespace murmurquill
