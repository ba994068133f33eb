/*
 * Holds body bytes in locked in-memory streams, looks up and parses headers, and decides when an
 * intercepted request is answered. The event args and their deferral share that decision: onAnswer
 * runs the answer at once, or parks it in answer_ for the deferral's completion to take out and
 * run. Callbacks run with none of these locks held, so they may call back into the same objects.
 */
#include "platform/webview/WebResource.h"

#include <algorithm>
#include <cstring>

#include "platform/crypto/SecureZero.h"
#include "platform/winui/HresultError.h"

namespace murmurquill::platform::webview {
namespace {

bool sameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only: 'A' (65) becomes 'a' (97), while an accented capital matches only
    // itself.
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<std::u16string> findHeader(const std::vector<WebResourceHeader>& headers, std::u16string_view name) {
  for (const auto& header : headers) {
    if (sameName(header.name, name)) return header.value;
  }
  return std::nullopt;
}

}  // namespace

WebResourceStream::WebResourceStream(std::string bytes) : bytes_(std::move(bytes)) {}

WebResourceStream::~WebResourceStream() { crypto::secureZero(bytes_.data(), bytes_.size()); }

std::uint64_t WebResourceStream::size() const {
  std::lock_guard lock(mutex_);
  return bytes_.size();
}

std::size_t WebResourceStream::read(char* buffer, std::size_t count) {
  std::lock_guard lock(mutex_);
  // seek takes any position, even past the end; without this check the unsigned subtraction below
  // would wrap and the copy would leave the buffer.
  if (position_ >= bytes_.size()) return 0;
  const std::size_t n = std::min<std::uint64_t>(count, bytes_.size() - position_);
  std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += n;
  return n;
}

void WebResourceStream::write(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  // With 4 bytes held and the position at 8, writing 2 gives end 10; the new buffer starts as
  // zeros, so bytes 4 to 7 read as zero. A write ending inside the stream overwrites in place and
  // keeps its size.
  const std::size_t end = position_ + bytes.size();
  if (end > bytes_.size()) {
    // Grow into a fresh buffer so that the old one can be cleared instead of left behind.
    std::string grown(std::max<std::size_t>(end, bytes_.size() * 2), '\0');
    std::memcpy(grown.data(), bytes_.data(), bytes_.size());
    grown.resize(end);
    crypto::secureZero(bytes_.data(), bytes_.size());
    bytes_.swap(grown);
  }
  std::memcpy(bytes_.data() + position_, bytes.data(), bytes.size());
  position_ = end;
}

void WebResourceStream::seek(std::uint64_t position) {
  std::lock_guard lock(mutex_);
  position_ = position;
}

std::uint64_t WebResourceStream::position() const {
  std::lock_guard lock(mutex_);
  return position_;
}

std::optional<std::u16string> CoreWebView2WebResourceRequest::header(std::u16string_view name) const {
  return findHeader(headers, name);
}

std::optional<std::u16string> WebFetchResult::header(std::u16string_view name) const {
  return findHeader(headers, name);
}

CoreWebView2Deferral::CoreWebView2Deferral(std::function<void()> onComplete) : onComplete_(std::move(onComplete)) {}

void CoreWebView2Deferral::complete() {
  std::function<void()> done;
  {
    std::lock_guard lock(mutex_);
    if (completed_) throw winui::hresult_error(hr::illegalMethodCall, u"The deferral was already completed");
    completed_ = true;
    done = std::move(onComplete_);
  }
  // Run after the lock is released: the args' callback takes their mutex, while deferred and
  // onAnswer hold that mutex when they call completed. Under this lock the two would be taken in
  // opposite orders and could deadlock.
  if (done) done();
}

bool CoreWebView2Deferral::completed() const {
  std::lock_guard lock(mutex_);
  return completed_;
}

WebResourceRequestedEventArgs::WebResourceRequestedEventArgs(std::shared_ptr<CoreWebView2WebResourceRequest> request)
    : request_(std::move(request)) {}

std::shared_ptr<CoreWebView2WebResourceResponse> WebResourceRequestedEventArgs::response() const {
  std::lock_guard lock(mutex_);
  return response_;
}

void WebResourceRequestedEventArgs::setResponse(std::shared_ptr<CoreWebView2WebResourceResponse> response) {
  std::lock_guard lock(mutex_);
  response_ = std::move(response);
}

std::shared_ptr<CoreWebView2Deferral> WebResourceRequestedEventArgs::getDeferral() {
  std::lock_guard lock(mutex_);
  if (!deferral_) {
    std::weak_ptr<WebResourceRequestedEventArgs> weak = weak_from_this();
    // The args own the deferral, so a strong reference here would keep both alive until
    // completion. Once the args are gone, completing does nothing more.
    deferral_ = std::make_shared<CoreWebView2Deferral>([weak] {
      auto self = weak.lock();
      if (!self) return;
      std::function<void()> answer;
      {
        std::lock_guard guard(self->mutex_);
        answer = std::move(self->answer_);
        self->answerDue_ = answer == nullptr;
      }
      if (answer) answer();
    });
  }
  return deferral_;
}

bool WebResourceRequestedEventArgs::deferred() const {
  std::lock_guard lock(mutex_);
  return deferral_ && !deferral_->completed();
}

void WebResourceRequestedEventArgs::onAnswer(std::function<void()> answer) {
  {
    std::lock_guard lock(mutex_);
    // A completion that lands between this check and the store waits for mutex_, then finds
    // answer_ and runs it. After an earlier completion there is nothing to wait for, so the answer
    // runs below.
    if (deferral_ && !deferral_->completed() && !answerDue_) {
      answer_ = std::move(answer);
      return;
    }
  }
  answer();
}

std::vector<WebResourceHeader> parseHeaderBlock(std::u16string_view block) {
  std::vector<WebResourceHeader> out;
  while (!block.empty()) {
    const auto end = block.find(u"\r\n");
    const std::u16string_view line = block.substr(0, end);
    block = end == std::u16string_view::npos ? std::u16string_view() : block.substr(end + 2);
    // Only the first colon splits, so "B:x:y" gives B the value "x:y". A last line without CR LF
    // is still taken.
    const auto colon = line.find(u':');
    if (colon == std::u16string_view::npos) continue;
    std::u16string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == u' ') value.remove_prefix(1);
    out.push_back({std::u16string(line.substr(0, colon)), std::u16string(value)});
  }
  return out;
}

}  // namespace murmurquill::platform::webview
