#pragma once
// What every backend request shares: the REST base, the checked endpoint of a request URL, the
// response record of one exchange, the words that name network failures and the strict text
// conversions at the boundary between UTF-8 payloads and the UTF-16 HTTP interface.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace murmurquill {

// Every trailing "/" removed, then "/api" appended unless the text already ends in it (exact
// case). An empty base becomes "/api".
std::string normaliseRestBase(std::string_view base);

struct HistoryEndpoint {
  std::u16string host;
  std::u16string path;  // path and query; "/" when both are empty (the fragment never travels)
  std::uint16_t port = 0;
  bool secure = false;
};

// Adds the client identity parameters (backend hosts only), converts strictly and splits the URL.
// Throws std::runtime_error("Invalid history endpoint") when the URL cannot be split or names no
// host, and "Invalid UTF-8" when it is not UTF-8.
HistoryEndpoint parseHistoryEndpoint(std::string_view url);

// One HTTP answer.
struct HttpResponse {
  std::uint32_t status = 0;
  std::string body;                                // at most the caller's limit
  std::optional<std::uint64_t> retryAfterSeconds;  // only on 429, only for 1 to 9 decimal digits
};

// What one exchange gave. When `response` is present both flags are false.
struct RequestOutcome {
  std::optional<HttpResponse> response;  // a status line arrived and the whole body was read
  std::uint32_t systemError = 0;         // the failing step's error; meaningful with networkFailure
  bool networkFailure = false;           // a step failed, or the body exceeded the limit
  bool missingToken = false;             // no usable token; nothing was sent

  bool hasStatus(std::uint32_t status) const noexcept { return response && response->status == status; }
};

// "url_session_timeout" (12002), "url_session_dns_lookup_failed" (12007),
// "url_session_cannot_connect_to_host" (12029), "url_session_network_connection_lost" (12030),
// "url_session_error" for every other code.
std::string_view networkErrorType(std::uint32_t systemError) noexcept;

// Whether a page of a cursor-paged list moves the reader on: one that promises more must name a
// next cursor, and not the one it was asked with, or a reader that follows it would ask for the
// same page for ever.
bool pageMovesOn(bool hasMore, std::string_view nextCursor, std::string_view requestCursor) noexcept;

// A "Retry-After" value read as whole seconds: 1 to 9 decimal digits, nothing else.
std::optional<std::uint64_t> parseRetryAfter(std::string_view value) noexcept;

}  // namespace murmurquill
