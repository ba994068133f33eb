#include "Services/Dictionary/DictionaryBackendClient.h"

#include <exception>
#include <set>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "Services/Backend/BackendConventions.h"
#include "Services/Backend/BackendExchange.h"
#include "Services/Dictionary/DictionaryReplies.h"
#include "Services/Foundation/Text/PercentEncoding.h"
#include "platform/core/Errors.h"
#include "platform/crypto/SecureZero.h"

namespace murmurquill {
namespace {

using Json = nlohmann::json;

constexpr const char* kDefaultDictionaryPath = "/dictionaries?lang=default&os=windows";
constexpr const char* kLearningSettingsPath = "/dictionary-learning-settings";

// Bodies are entry texts of the user: zeroed once the exchange no longer needs them.
class WipedBody {
 public:
  explicit WipedBody(std::string text) : text_(std::move(text)) {}
  // The whole buffer: a text moved out leaves its bytes behind in a short string's own storage.
  ~WipedBody() { platform::crypto::secureZero(text_.data(), text_.capacity()); }
  WipedBody(const WipedBody&) = delete;
  WipedBody& operator=(const WipedBody&) = delete;
  std::string& text() noexcept { return text_; }
  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
};

[[noreturn]] void throwConverted(bool changing, DictionaryError cause) {
  throw failureOf(changing ? DictionaryError::outcomeUnknown : cause, cause, 0);
}

[[noreturn]] void throwForStatus(bool changing, std::uint32_t status) {
  if (status == 404) throw DictionaryError::notFound;
  if (status == 409) throw DictionaryError::conflict;
  const bool unknown = changing && status >= 500;
  throw failureOf(unknown ? DictionaryError::outcomeUnknown : DictionaryError::unexpectedStatus,
                  DictionaryError::unexpectedStatus, static_cast<std::int32_t>(status));
}

std::string decimal(std::int64_t value) { return std::to_string(value); }

}  // namespace

DictionaryBackendClient::DictionaryBackendClient(IAccessTokenProvider& tokenProvider, std::string_view restBaseUrl,
                                                 std::stop_token stopToken)
    : tokens_(tokenProvider), apiBase_(normaliseRestBase(restBaseUrl)), stop_(std::move(stopToken)) {}

Json DictionaryBackendClient::send(std::u16string_view verb, const std::string& path, std::string body) {
  const WipedBody owned(std::move(body));
  // Moving a short text leaves its bytes in the parameter's own storage.
  platform::crypto::secureZero(body.data(), body.capacity());
  const bool changing = verb != u"GET";
  std::optional<AccessToken> token;
  try {
    token = tokens_.getToken();
  } catch (...) {
    // Every failure to get a token is a transport failure to this client's callers.
    throwConverted(changing, DictionaryError::transport);
  }
  if (!token || token->token.empty()) throw DictionaryError::unauthorized;

  BackendExchangeSettings settings;
  settings.userAgent = u"MurmurQuill Dictionary";
  settings.overallLimitMs = 30000;
  for (int attempt = 0;; ++attempt) {
    BackendRequest request;
    request.url = apiBase_ + path;
    request.method = std::u16string(verb);
    // Always present, so the content type travels with every verb; an empty body sends no bytes.
    WipedBody copy(owned.text());
    request.body = std::move(copy.text());
    request.responseLimit = kMaxDictionaryReplyBytes;
    const std::uint64_t generation = token->generation;
    RequestOutcome outcome;
    try {
      outcome = execute(request, std::move(token->token), stop_, settings);
    } catch (const std::runtime_error&) {
      platform::crypto::secureZero(request.body->data(), request.body->capacity());
      throw DictionaryError::invalidResponse;  // the URL cannot be used
    }
    platform::crypto::secureZero(request.body->data(), request.body->capacity());
    if (outcome.missingToken) throw DictionaryError::unauthorized;
    if (outcome.networkFailure) {
      if (outcome.systemError == platform::win32::insufficientBuffer) throw DictionaryError::invalidResponse;
      throwConverted(changing, DictionaryError::transport);
    }
    HttpResponse& response = *outcome.response;
    if (response.status == 401) {
      if (attempt == 0) {
        RejectedTokenResult renewed = tokens_.recoverRejectedToken(generation);
        if (renewed.status != RejectedTokenStatus::refreshed || !renewed.token || renewed.token->token.empty()) {
          throw DictionaryError::unauthorized;
        }
        token = std::move(renewed.token);
        continue;
      }
      (void)tokens_.confirmRejectedToken(generation);
      throw DictionaryError::unauthorized;
    }
    if (response.status < 200 || response.status > 299) throwForStatus(changing, response.status);
    try {
      return parseDictionaryReply(response.body);
    } catch (const Json::parse_error&) {
      throwConverted(changing, DictionaryError::invalidResponse);
    }
  }
}

std::string DictionaryBackendClient::defaultDictionaryItemsPath() {
  if (defaultDictionaryId_ == 0) {
    const Json found = send(u"GET", kDefaultDictionaryPath, {});
    if (!found.is_array() || found.size() > 1) throw DictionaryError::invalidResponse;
    Json dictionary;
    if (found.empty()) {
      try {
        dictionary = send(u"POST", kDefaultDictionaryPath, {});
      } catch (DictionaryError error) {
        if (error != DictionaryError::conflict) throw;
        // Another client created it meanwhile.
        const Json again = send(u"GET", kDefaultDictionaryPath, {});
        if (!again.is_array() || again.size() != 1) throw DictionaryError::invalidResponse;
        dictionary = again.front();
      }
    } else {
      dictionary = found.front();
    }
    defaultDictionaryId_ = readDefaultDictionary(dictionary);
  }
  return "/dictionaries/" + decimal(defaultDictionaryId_) + "/items";
}

std::vector<DictionaryEntry> DictionaryBackendClient::listItems() {
  std::vector<DictionaryEntry> collected;
  std::set<std::int64_t> ids;
  for (std::int64_t page = 1;; ++page) {
    if (page > kMaxListPages) throw DictionaryError::invalidResponse;
    const Json reply = send(u"GET", "/dictionary-items?page=" + decimal(page) + "&page_size=100", {});
    DictionaryListPage read = readDictionaryListPage(reply, page);
    for (DictionaryEntry& entry : read.results) {
      if (!ids.insert(entry.id).second) throw DictionaryError::invalidResponse;
      collected.push_back(std::move(entry));
    }
    const auto count = static_cast<std::size_t>(read.count);
    if (collected.size() > count) throw DictionaryError::invalidResponse;
    if (collected.size() == count) return collected;
    if (read.results.empty()) throw DictionaryError::invalidResponse;
  }
}

LearnedItemsPage DictionaryBackendClient::learnedItemsPage(std::string_view cursor, std::string_view learnedAfter,
                                                           std::string_view learnedBy) {
  std::string path = "/dictionary-items?source=learned&learned_by=" + percentEncode(learnedBy) + "&page_size=50&";
  path += cursor.empty() ? "learned_after=" + percentEncode(learnedAfter) : "cursor=" + percentEncode(cursor);
  return readLearnedItemsPage(send(u"GET", path, {}), cursor);
}

DictionaryEntry DictionaryBackendClient::saveItem(const DictionaryEntry& entry) {
  if (entry.id != 0) {
    if (entry.dictionaryId <= 0) throw DictionaryError::invalidArgument;
    const std::string path = "/dictionaries/" + decimal(entry.dictionaryId) + "/items/" + decimal(entry.id);
    const Json reply = send(u"PUT", path, dictionaryEntryBody(entry));
    try {
      return readSavedEntry(reply, entry.dictionaryId, entry.id);
    } catch (...) {
      throw failureOf(DictionaryError::outcomeUnknown, DictionaryError::invalidResponse);
    }
  }
  const std::string path = defaultDictionaryItemsPath();
  const Json reply = send(u"POST", path, dictionaryEntryBody(entry));
  try {
    return readSavedEntry(reply, defaultDictionaryId_, 0);
  } catch (...) {
    throw failureOf(DictionaryError::outcomeUnknown, DictionaryError::invalidResponse);
  }
}

void DictionaryBackendClient::deleteItem(std::int64_t itemId, std::int64_t dictionaryId) {
  if (itemId <= 0 || dictionaryId <= 0) throw DictionaryError::invalidArgument;
  (void)send(u"DELETE", "/dictionaries/" + decimal(dictionaryId) + "/items/" + decimal(itemId), {});
}

DictionaryLearningSettings DictionaryBackendClient::learningSettings() {
  return readLearningSettings(send(u"GET", kLearningSettingsPath, {}));
}

DictionaryLearningSettings DictionaryBackendClient::setLearningEnabled(bool enabled) {
  std::exception_ptr first;
  try {
    return readLearningSettings(send(u"PATCH", kLearningSettingsPath, Json{{"enabled", enabled}}.dump()));
  } catch (const DictionaryFailure& failure) {
    if (failure.error != errorNumber(DictionaryError::outcomeUnknown)) throw;
    first = std::current_exception();
  } catch (DictionaryError error) {
    if (error != DictionaryError::transport && error != DictionaryError::invalidResponse) throw;
    first = std::current_exception();
  } catch (const Json::exception&) {
    first = std::current_exception();
  } catch (const std::runtime_error&) {
    first = std::current_exception();  // a number of the reply that does not fit
  }
  // The switch may have reached the backend: what it now says settles the outcome.
  try {
    DictionaryLearningSettings now = learningSettings();
    if (now.enabled == enabled) return now;
  } catch (...) {
    // The backend could not be asked again: the first failure is the one the caller gets.
  }
  std::rethrow_exception(first);
}

}  // namespace murmurquill
