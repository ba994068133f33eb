#pragma once
// Web-resource requests of the embedded browser, as a host intercepts them: the request the
// page makes (URI, method, headers in enumeration order, a body stream), the event that hands it
// to the host for every request matching one of the core's filters, a deferral that keeps the
// page waiting, and a response made through the environment (a body stream, status, reason
// phrase and a header block of "Name: value" lines ended by CR LF).
//
// Contract (as the host relies on it):
//  1. WebResourceRequested is raised on the UI thread, once per matching request, after the
//     handlers of earlier events have returned; never inside the page's `fetch` call.
//  2. When the handlers return, the request is answered with the response set, or, when they
//     took a deferral, with the response set by the time the deferral completes. A request left
//     without a response goes to the network, which this layer does not have: it is answered by
//     the test's network script, or fails as unreachable (WebViewTestControl.h).
//  3. The page reads the response's body stream from its current position to its end.
//  4. Streams overwrite their bytes with zeros when they are destroyed (bodies carry secrets).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmurquill::platform::webview {

// An in-memory stream with a position: what the browser hands over as a body, and what a host
// fills for a response.
class WebResourceStream {
 public:
  WebResourceStream() = default;
  explicit WebResourceStream(std::string bytes);
  virtual ~WebResourceStream();
  WebResourceStream(const WebResourceStream&) = delete;
  WebResourceStream& operator=(const WebResourceStream&) = delete;

  // The whole stream's size in bytes (Stat).
  virtual std::uint64_t size() const;
  // Reads up to `count` bytes from the position; returns how many were read (0 at the end).
  virtual std::size_t read(char* buffer, std::size_t count);
  // Writes at the position, growing the stream as needed.
  void write(std::string_view bytes);
  void seek(std::uint64_t position);
  std::uint64_t position() const;

 protected:
  mutable std::mutex mutex_;
  std::string bytes_;
  std::uint64_t position_ = 0;
};

struct WebResourceHeader {
  std::u16string name;
  std::u16string value;
};

class CoreWebView2WebResourceRequest {
 public:
  std::u16string uri;
  std::u16string method;
  std::vector<WebResourceHeader> headers;      // in enumeration order
  std::shared_ptr<WebResourceStream> content;  // null: no body

  // The first value of the header (ASCII case-insensitive name).
  std::optional<std::u16string> header(std::u16string_view name) const;
  bool contains(std::u16string_view name) const { return header(name).has_value(); }
};

class CoreWebView2WebResourceResponse {
 public:
  std::shared_ptr<WebResourceStream> content;  // null: no body
  std::int32_t statusCode = 200;
  std::u16string reasonPhrase;
  std::u16string headers;  // "Name: value" lines, each ended by CR LF
};

// Keeps a request waiting until `complete`. A second completion raises E_ILLEGAL_METHOD_CALL.
class CoreWebView2Deferral {
 public:
  explicit CoreWebView2Deferral(std::function<void()> onComplete);
  void complete();
  bool completed() const;

 private:
  mutable std::mutex mutex_;
  std::function<void()> onComplete_;
  bool completed_ = false;
};

class WebResourceRequestedEventArgs : public std::enable_shared_from_this<WebResourceRequestedEventArgs> {
 public:
  explicit WebResourceRequestedEventArgs(std::shared_ptr<CoreWebView2WebResourceRequest> request);

  const std::shared_ptr<CoreWebView2WebResourceRequest>& request() const { return request_; }
  std::shared_ptr<CoreWebView2WebResourceResponse> response() const;
  void setResponse(std::shared_ptr<CoreWebView2WebResourceResponse> response);
  // The page waits until the deferral completes (see the contract above).
  std::shared_ptr<CoreWebView2Deferral> getDeferral();

  // The layer's own: called once, when the request is to be answered.
  void onAnswer(std::function<void()> answer);
  bool deferred() const;

 private:
  std::shared_ptr<CoreWebView2WebResourceRequest> request_;
  mutable std::mutex mutex_;
  std::shared_ptr<CoreWebView2WebResourceResponse> response_;
  std::shared_ptr<CoreWebView2Deferral> deferral_;
  std::function<void()> answer_;
  bool answerDue_ = false;
};

// A request the page makes, and what the page gets back.
struct WebFetchRequest {
  std::u16string uri;
  std::u16string method = u"GET";
  std::vector<WebResourceHeader> headers;
  std::optional<std::string> body;
};

struct WebFetchResult {
  // True when nothing answered (the network failed); the other fields are then empty.
  bool failed = false;
  // True when the host set the response; false when the network (the test's script) answered.
  bool intercepted = false;
  std::int32_t status = 0;
  std::u16string reasonPhrase;
  std::vector<WebResourceHeader> headers;  // the header block's lines, in order
  std::string body;

  std::optional<std::u16string> header(std::u16string_view name) const;
};

// Splits a CR LF header block into its lines' names and values (the blank after ":" dropped);
// lines without ":" are skipped.
std::vector<WebResourceHeader> parseHeaderBlock(std::u16string_view block);

// What the network answers for requests no host answered; nullopt: unreachable.
using WebNetwork = std::function<std::optional<WebFetchResult>(const WebFetchRequest&)>;

}  // namespace murmurquill::platform::webview
