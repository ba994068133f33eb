#include "Services/Backend/AuthorizedGet.h"

#include <utility>

#include "Services/Authentication/AccessTokenProvider.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/ExceptionReason.h"

namespace murmurquill {

RequestOutcome authorizedGet(IAccessTokenProvider& tokens, const std::string& url, std::size_t responseLimit,
                             std::stop_token stop, const BackendExchangeSettings& settings) {
  try {
    std::optional<AccessToken> token = tokens.getToken();
    if (!token || token->token.empty()) {
      RequestOutcome missing;
      missing.missingToken = true;
      return missing;
    }
    BackendRequest request;
    request.url = url;
    request.method = u"GET";
    request.responseLimit = responseLimit;
    const std::uint64_t generation = token->generation;
    RequestOutcome first = execute(request, std::move(token->token), stop, settings);
    if (!first.hasStatus(401)) return first;

    RejectedTokenResult recovery = tokens.recoverRejectedToken(generation);
    if (recovery.status != RejectedTokenStatus::refreshed || !recovery.token || recovery.token->token.empty()) {
      return first;
    }
    const std::uint64_t renewedGeneration = recovery.token->generation;
    RequestOutcome second = execute(request, std::move(recovery.token->token), stop, settings);
    if (second.hasStatus(401)) {
      RejectedTokenResult confirmed = tokens.confirmRejectedToken(renewedGeneration);
      (void)confirmed;  // its token, if any, is wiped as it goes
    }
    return second;
  } catch (...) {
    writeRecordingDiagnostic("stage=backend_get_failed reason=", platform::currentExceptionKind());
    return RequestOutcome{};
  }
}

}  // namespace murmurquill
