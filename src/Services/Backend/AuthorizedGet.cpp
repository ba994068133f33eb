#include "Services/Backend/AuthorizedGet.h"

#include <utility>

#include "Services/Authentication/AccessTokenProvider.h"

namespace murmurquill {

BackendResponse performAuthorizedGet(IAccessTokenProvider& tokens, const std::string& url, std::size_t responseLimit,
                                     std::stop_token stop, const BackendExchangeSettings& settings) {
  try {
    std::optional<AccessToken> token = tokens.getToken();
    if (!token || token->token.empty()) {
      BackendResponse missing;
      missing.missingToken = true;
      return missing;
    }
    BackendRequest request;
    request.url = url;
    request.method = u"GET";
    request.responseLimit = responseLimit;
    const std::uint64_t generation = token->generation;
    BackendResponse response = performBackendRequest(request, std::move(token->token), stop, settings);
    if (!response.completed || response.status != 401) return response;

    RejectedTokenResult recovery = tokens.recoverRejectedToken(generation);
    if (recovery.status != RejectedTokenStatus::refreshed || !recovery.token || recovery.token->token.empty()) {
      return response;
    }
    const std::uint64_t renewedGeneration = recovery.token->generation;
    BackendResponse second = performBackendRequest(request, std::move(recovery.token->token), stop, settings);
    if (second.completed && second.status == 401) {
      RejectedTokenResult confirmed = tokens.confirmRejectedToken(renewedGeneration);
      (void)confirmed;  // its token, if any, is wiped as it goes
    }
    return second;
  } catch (...) {
    return BackendResponse{};
  }
}

}  // namespace murmurquill
