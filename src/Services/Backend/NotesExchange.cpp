/*
 * Carries one notes request to the backend and returns the status and body as they came. The token
 * is fetched, compared with the account and only then moved into the exchange. A refusal, a lost
 * reply or an exception ends in the default `NotesReply`, status 0 with an empty body.
 */
#include "Services/Backend/NotesExchange.h"

#include <utility>

#include "Services/Authentication/AccessTokenProvider.h"
#include "Services/Backend/BackendExchange.h"
#include "Services/Backend/LearnedLanguages.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/ExceptionReason.h"

namespace murmurquill {

NotesReply exchangeNotes(IAccessTokenProvider& tokens, const std::string& restBase, const std::string& accountId,
                         const NotesRequest& request, std::stop_token stop, const BackendExchangeSettings& settings,
                         const std::function<void(std::uint64_t)>& rejectToken) {
  constexpr std::size_t notesResponseLimit = 16777216;
  try {
    std::optional<AccessToken> token = tokens.getToken();
    if (!token || stop.stop_requested() || !tokenMatchesAccount(token->token.view(), accountId)) return {};
    BackendRequest exchange;
    exchange.url = restBase + "/v1/notes" + request.path;
    exchange.method = request.method;
    exchange.body = request.body;
    exchange.contentType = request.contentType;
    exchange.responseLimit = notesResponseLimit;
    // Copied out before the token is moved into `execute`, because a 401 has to name the
    // generation it was given for.
    const std::uint64_t generation = token->generation;
    RequestOutcome outcome = execute(exchange, std::move(token->token), stop, settings);
    if (!outcome.response) return {};
    // The caller still gets the 401. Should `rejectToken` throw, the handler below turns the reply
    // into status 0.
    if (outcome.response->status == 401) rejectToken(generation);
    return {static_cast<std::int32_t>(outcome.response->status), std::move(outcome.response->body)};
  } catch (...) {
    writeRecordingDiagnostic("stage=notes_exchange_failed reason=", platform::currentExceptionKind());
    return {};
  }
}

}  // namespace murmurquill
