#include "Services/Backend/PublicPictureFetcher.h"

#include "Services/Backend/BackendExchange.h"

namespace murmurquill {

namespace {

class FetchNextPicture final : public ISerialWorkItem {
 public:
  explicit FetchNextPicture(std::function<void()> next) : next_(std::move(next)) {}
  void run() override { next_(); }

 private:
  std::function<void()> next_;
};

}  // namespace

PublicPictureFetcher::PublicPictureFetcher(std::u16string userAgent)
    : userAgent_(std::move(userAgent)), executor_(std::make_unique<PooledSerialExecutor>()) {}

PublicPictureFetcher::~PublicPictureFetcher() {
  stop_.request_stop();
  executor_.reset();
  std::deque<std::pair<std::string, Done>> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(waiting_);
  }
  for (auto& [url, done] : left) done(std::nullopt);
}

void PublicPictureFetcher::fetch(std::string url, Done done) {
  std::lock_guard lock(mutex_);
  waiting_.emplace_back(std::move(url), std::move(done));
  // One item per fetch, posted under the lock so the items keep the waiting list's order.
  executor_->post(std::make_unique<FetchNextPicture>([this] { fetchNext(); }));
}

void PublicPictureFetcher::fetchNext() {
  const std::stop_token stop = stop_.get_token();
  std::pair<std::string, Done> next;
  {
    std::lock_guard lock(mutex_);
    // Stopping: what waits is answered by the destructor.
    if (stop.stop_requested() || waiting_.empty()) return;
    next = std::move(waiting_.front());
    waiting_.pop_front();
  }
  BackendExchangeSettings settings;
  settings.userAgent = userAgent_;
  std::optional<std::string> bytes;
  try {
    auto outcome = fetchPublic(next.first, u"image/png, image/jpeg, image/webp, image/*", pictureLimit, stop, settings);
    if (outcome.hasStatus(200)) bytes = std::move(outcome.response->body);
  } catch (...) {
    // An address that cannot be requested is a picture that does not open.
  }
  next.second(std::move(bytes));
}

}  // namespace murmurquill
