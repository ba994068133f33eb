#pragma once
// The backend's dictionary API for the dictionary data session: listing every item, saving and
// deleting one, paging through the learned-word feeds, and reading and switching self-learning.
//
// 1. Every operation is synchronous on the calling thread and either returns or throws a
//    `DictionaryError` (local checks, 401/404/409, unusable replies) or a `DictionaryFailure`
//    {error, cause, HTTP status}. A request that changes something and may have reached the
//    backend (a server error, a lost or unreadable reply) reports `outcomeUnknown`.
// 2. Requests carry "Authorization: Bearer" with a token asked for right before each request; a
//    401 is repeated once with a recovered token, and a second 401 ends in `unauthorized` after
//    the provider was told. Token and header texts are zeroed as soon as they are sent.
// 3. Replies are read in full up to 8 MiB and checked strictly (DictionaryReplies.h). Cookies,
//    redirects and automatic authentication are off; each request has 30 s and ends at once when
//    `stopToken` is triggered.
// 4. Not thread-safe: one thread at a time (the session's worker). The only state besides the
//    configuration is the id of the default dictionary, resolved once per client.

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Services/Authentication/AccessTokenProvider.h"
#include "Services/Dictionary/DictionaryRecords.h"

namespace murmurquill {

class DictionaryBackendClient {
 public:
  DictionaryBackendClient(IAccessTokenProvider& tokenProvider, std::string_view restBaseUrl, std::stop_token stopToken);

  std::vector<DictionaryEntry> listItems();
  LearnedItemsPage learnedItemsPage(std::string_view cursor, std::string_view learnedAfter, std::string_view learnedBy);
  DictionaryEntry saveItem(const DictionaryEntry& entry);
  void deleteItem(std::int64_t itemId, std::int64_t dictionaryId);
  DictionaryLearningSettings learningSettings();
  DictionaryLearningSettings setLearningEnabled(bool enabled);

  const std::string& apiBase() const noexcept { return apiBase_; }

 private:
  // Takes the body over, so that its only copies are the ones this client wipes.
  nlohmann::json send(std::u16string_view verb, const std::string& path, std::string body);
  std::string defaultDictionaryItemsPath();

  IAccessTokenProvider& tokens_;
  std::string apiBase_;
  std::stop_token stop_;
  std::int64_t defaultDictionaryId_ = 0;
};

inline constexpr std::size_t kMaxDictionaryReplyBytes = 8388608;

}  // namespace murmurquill
