#pragma once
// The update machinery's network calls: one synchronous GET per call on the platform HTTP layer.
//
// 1. `openUpdateRequest`: https, or plain http only to exactly "localhost" or "127.0.0.1"; user
//    agent "MurmurQuillLauncher/1.0"; resolve and send 5,000 ms, connect and receive as given; a
//    redirect is never followed (a 3xx comes back as its own status). Failures are
//    `InstallationDiagnosticError`s named by the failed stage ("url_parse", "url_scheme",
//    "http_initialize", "http_timeouts", "http_redirect_policy", "http_connect",
//    "http_request_create", "http_send", "http_receive_headers", "http_status_query") with the
//    layer's error number as the first code.
// 2. `requestUpdateFeed`: a conditional GET with the cached ETag as If-None-Match (one holding CR
//    or LF is refused before any request); only 200 and 304; the body of a 200 within the limit.
// 3. `downloadUpdateFile` streams one resource into a file in 128 KiB chunks with progress, a
//    byte limit (or an exact size) and a stop token. With a resume record it continues a partial
//    file through "Range" + "If-Range" only against the same strong ETag and total that produced
//    it; any disagreement of the answer resets the record ("download_resume_rejected"). Every
//    failure names its stage and carries, as `InstallationDiagnosticError`'s codes and values:
//    first code = the error number, second code = the HTTP status, values = bytes received,
//    expected total, resume offset.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace murmurquill::platform::http {
struct HandleObject;
}

namespace murmurquill::launcher {

class UpdateHttpRequest {
 public:
  UpdateHttpRequest() = default;
  ~UpdateHttpRequest();
  UpdateHttpRequest(UpdateHttpRequest&& other) noexcept;
  UpdateHttpRequest& operator=(UpdateHttpRequest&& other) noexcept;
  UpdateHttpRequest(const UpdateHttpRequest&) = delete;
  UpdateHttpRequest& operator=(const UpdateHttpRequest&) = delete;

  std::uint32_t statusCode = 0;
  platform::http::HandleObject* request() const noexcept { return request_; }
  void close() noexcept;

 private:
  friend UpdateHttpRequest openUpdateRequest(std::u16string_view, std::u16string_view, int, int);
  platform::http::HandleObject* session_ = nullptr;
  platform::http::HandleObject* connection_ = nullptr;
  platform::http::HandleObject* request_ = nullptr;
};

inline constexpr std::u16string_view updateUserAgent = u"MurmurQuillLauncher/1.0";
inline constexpr std::uint64_t feedBodyLimit = 1048576;

UpdateHttpRequest openUpdateRequest(std::u16string_view url, std::u16string_view extraHeaders, int receiveTimeoutMs,
                                    int connectTimeoutMs);
std::string readUpdateResponse(UpdateHttpRequest& request, std::uint64_t maxBytes, std::stop_token stop);
// The first value of a response header chosen by its query level; nullopt when absent.
std::optional<std::u16string> queryResponseHeader(const UpdateHttpRequest& request, std::uint32_t infoLevel);

struct FeedResponse {
  int statusCode = 0;
  std::string contentType;
  std::optional<std::string> etag;
  std::string body;
};
FeedResponse requestUpdateFeed(std::u16string_view url, const std::optional<std::string>& cachedETag,
                               std::uint64_t maxBytes, std::stop_token stop);

struct DownloadResumeState {
  std::u16string validator;
  std::uint64_t receivedBytes = 0;
  std::uint64_t totalBytes = 0;
  std::uint32_t lastStatus = 0;
  std::uint64_t resumeOffset = 0;
  void reset() { *this = {}; }
};

using ProgressCallback = std::function<void(std::uint64_t received, std::uint64_t total)>;

void downloadUpdateFile(std::u16string_view url, const std::filesystem::path& target, std::uint64_t maxBytes,
                        const ProgressCallback& progress, std::stop_token stop, bool exactSize, int receiveTimeoutMs,
                        DownloadResumeState* resume, int connectTimeoutMs);

bool isStrongEntityTag(std::u16string_view tag);
bool matchesContentRange(std::u16string_view value, std::uint64_t firstByte, std::uint64_t total);
// Lower-cased, cut at ';', trimmed: exactly "application/json".
bool isJsonContentType(std::string_view value);

}  // namespace murmurquill::launcher
