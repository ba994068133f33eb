#pragma once
// A read that takes its own token and repeats once after a rejected one.
//
// 1. No token, an empty one or one holding a control character: nothing is sent; the outcome
//    has no response, no network failure and `missingToken` set.
// 2. On a first 401 the provider is asked to recover the rejected token (by its generation); with
//    a renewed, non-empty token the GET is sent once more, and a second 401 is confirmed to the
//    provider with the renewed token's generation. The last response is returned (the first 401
//    when recovery gave no token).
// 3. Any exception inside, the provider's included, gives an outcome without response and with
//    neither flag set.
// 4. Every token it held is overwritten with zero bytes before it returns.

#include <cstddef>
#include <stop_token>
#include <string>

#include "Services/Backend/BackendExchange.h"

namespace murmurquill {

class IAccessTokenProvider;

RequestOutcome authorizedGet(IAccessTokenProvider& tokens, const std::string& url, std::size_t responseLimit,
                             std::stop_token stop, const BackendExchangeSettings& settings);

}  // namespace murmurquill
