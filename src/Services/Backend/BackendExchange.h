#pragma once
// One exchange with the backend's REST API, as every worker routine of the backend client sends
// it: the checked endpoint, the user agent, "Accept: application/json", the bearer token, a
// content type only with a body, a response size limit, and no retries.
//
// Contract
// 1. The token is taken by value and, with every copy made of it (the header texts), overwritten
//    with zero bytes before the exchange returns, on every path.
// 2. When `stop` can be signalled the exchange is asynchronous: an overall limit (30000 ms by
//    default) plus the request context's own step limits, cookies, redirects and automatic
//    authentication switched off, and the stop signal cancels it at its next wait. Every failure
//    inside (an invalid endpoint included) ends it as not completed, with the HTTP layer's error
//    number when the thread holds one.
// 3. When `stop` can never be signalled the same exchange runs synchronously with the step limits
//    of `synchronousStepLimitMs`; a failed step ends it as not completed with that step's error,
//    while an invalid endpoint or text throws to the caller.
// 4. A body that would exceed `responseLimit` ends the exchange as not completed.
// 5. Runs on the calling thread; blocks until the exchange ends.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "Services/Backend/BackendConventions.h"
#include "Services/Foundation/Text/SensitiveString.h"

namespace murmurquill {

struct BackendRequest {
  std::string url;
  std::u16string method;  // "GET", "POST", "PUT", "PATCH", "DELETE"
  std::optional<std::string> body;
  std::u16string contentType = u"application/json";  // sent only with a body
  std::size_t responseLimit = 4194304;
};

struct BackendExchangeSettings {
  std::u16string userAgent;  // httpUserAgent() + " Home" for the client's requests
  std::uint64_t overallLimitMs = 30000;
  int synchronousStepLimitMs = 10000;
};

BackendResponse performBackendRequest(const BackendRequest& request, SensitiveString token, std::stop_token stop,
                                      const BackendExchangeSettings& settings);

// The entry update's own synchronous PATCH: user agent `userAgent`, automatic proxy, 10000 ms per
// phase, headers Accept, Content-Type and Authorization in that order, the reply body unread.
// Returns the status, or nullopt when the exchange failed before a status arrived. Throws
// "Invalid history endpoint" / "Invalid UTF-8" for a URL that cannot be used.
std::optional<std::int32_t> sendSynchronousPatch(const std::string& url, const std::string& body,
                                                 SensitiveString token, const std::u16string& userAgent,
                                                 int stepLimitMs = 10000);

}  // namespace murmurquill
