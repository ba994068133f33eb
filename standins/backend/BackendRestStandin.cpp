/*
 * Serves a REST backend under "/api" from memory, on a loopback server. A request reaches
 * Impl::answer, which tries scripted replies first, then desktop attempts, then the bearer token
 * check, and at last route(), where the tone, clipboard, dictionary and notes backends and this
 * file's own handlers take their paths. State set by the test methods and changed by requests
 * lives in Impl, mostly under one mutex. Two strict parsers, for the multipart feedback form and
 * for RS256 business tokens, stand on their own and give an empty result for input that breaks
 * their rules.
 */
#include "standins/backend/BackendRestStandin.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "platform/core/Clock.h"
#include "standins/backend/PathIds.h"
#include "platform/crypto/Base64.h"

namespace murmurquill::standins {
namespace {

using Json = nlohmann::json;
constexpr std::string_view apiPrefix = "/api";
// The closing slash matters: whatever follows the prefix is taken as the id, so
// "/api/history-entries/12" leaves "12".
constexpr std::string_view entriesPrefix = "/api/history-entries/";
constexpr std::string_view pairsPrefix = "/api/dictation-pairs/";

constexpr std::string_view crlf = "\r\n";

// One part: its Content-Disposition name (and file name) and, for the screenshot, its type.
struct Part {
  std::string name;
  // Empty when the disposition line had no file name, which is how a text field is told from an
  // upload.
  std::optional<std::string> fileName;
  std::optional<std::string> contentType;
  std::string value;
};

// Accepts a Content-Disposition line, which must come first, and at most one Content-Type line
// after it. Another header, a second Content-Type or an empty block gives nullopt.
std::optional<Part> parsePartHeaders(std::string_view headers) {
  Part part;
  constexpr std::string_view dispositionPrefix = "Content-Disposition: form-data; name=\"";
  std::size_t lineStart = 0;
  bool first = true;
  while (lineStart < headers.size()) {
    std::size_t lineEnd = headers.find(crlf, lineStart);
    // The block is cut off before its blank line, so the last header has no CRLF of its own and
    // ends where the text ends.
    if (lineEnd == std::string_view::npos) lineEnd = headers.size();
    const std::string_view line = headers.substr(lineStart, lineEnd - lineStart);
    if (first) {
      if (!line.starts_with(dispositionPrefix)) return std::nullopt;
      std::string_view rest = line.substr(dispositionPrefix.size());
      const std::size_t close = rest.find('"');
      if (close == std::string_view::npos) return std::nullopt;
      part.name = std::string(rest.substr(0, close));
      rest.remove_prefix(close + 1);
      // What follows the name must be nothing at all or one quoted file name: ;
      // filename="shot.png" gives shot.png.
      if (!rest.empty()) {
        constexpr std::string_view filePrefix = "; filename=\"";
        if (!rest.starts_with(filePrefix) || !rest.ends_with("\"")) return std::nullopt;
        part.fileName = std::string(rest.substr(filePrefix.size(), rest.size() - filePrefix.size() - 1));
      }
      first = false;
    } else if (line.starts_with("Content-Type: ") && !part.contentType) {
      part.contentType = std::string(line.substr(std::string_view("Content-Type: ").size()));
    } else {
      return std::nullopt;
    }
    // On the last line this steps past the end of the text, which is what ends the loop.
    lineStart = lineEnd + crlf.size();
  }
  if (first) return std::nullopt;
  return part;
}

// Walks the body from delimiter to delimiter, with "at" standing just past the latest one. Text
// before the first delimiter or after the closing line makes the whole body invalid, so a result
// means that the body's full length was accounted for.
std::optional<std::vector<Part>> parseMultipart(std::string_view boundary, std::string_view body) {
  const std::string delimiter = "--" + std::string(boundary);
  if (!body.starts_with(delimiter)) return std::nullopt;
  std::size_t at = delimiter.size();
  std::vector<Part> parts;
  for (;;) {
    const std::string_view after = body.substr(at);
    if (after == "--\r\n") return parts;  // the closing line ends the body exactly
    // A delimiter that does not close the body must end its line here; this also turns away a
    // longer boundary that merely begins with the expected one.
    if (!after.starts_with(crlf)) return std::nullopt;
    at += crlf.size();
    const std::size_t headersEnd = body.find("\r\n\r\n", at);
    if (headersEnd == std::string_view::npos) return std::nullopt;
    auto part = parsePartHeaders(body.substr(at, headersEnd - at));
    if (!part) return std::nullopt;
    // Skips the four bytes of the blank line. An empty value still has its own CRLF before the
    // next delimiter, so next equals valueStart and the value is "".
    const std::size_t valueStart = headersEnd + 4;
    const std::size_t next = body.find("\r\n" + delimiter, valueStart);
    if (next == std::string_view::npos) return std::nullopt;
    // Copied byte for byte, so an image may hold zero bytes or line breaks; only a CRLF followed
    // by the delimiter ends it.
    part->value = std::string(body.substr(valueStart, next - valueStart));
    parts.push_back(std::move(*part));
    // Lands just past the delimiter that was found, where the next pass expects either the closing
    // "--" or a new part.
    at = next + crlf.size() + delimiter.size();
  }
}

}  // namespace

// Accepts one exact form: five text fields in fixed order, then at most one screenshot. A field
// that is absent, extra or out of order gives nullopt, and so does one of the five that carries a
// file name or a type.
std::optional<ReceivedFeedback> parseSupportFeedback(std::string_view contentType, std::string_view body) {
  constexpr std::string_view typePrefix = "multipart/form-data; boundary=";
  if (!contentType.starts_with(typePrefix)) return std::nullopt;
  const std::string_view boundary = contentType.substr(typePrefix.size());
  if (!boundary.starts_with("MurmurQuill-")) return std::nullopt;
  const auto parts = parseMultipart(boundary, body);
  if (!parts) return std::nullopt;
  static constexpr std::string_view names[] = {"feedback_id", "message", "reply_email", "platform", "app_version"};
  // Checked before the indexing below, which relies on at least five parts.
  if (parts->size() != 5 && parts->size() != 6) return std::nullopt;
  for (std::size_t i = 0; i < 5; ++i) {
    const Part& part = (*parts)[i];
    if (part.name != names[i] || part.fileName || part.contentType) return std::nullopt;
  }
  ReceivedFeedback received;
  received.feedbackId = (*parts)[0].value;
  received.message = (*parts)[1].value;
  received.replyEmail = (*parts)[2].value;
  received.platform = (*parts)[3].value;
  received.appVersion = (*parts)[4].value;
  // The boundary has to repeat the id sent in the first field: id "abc" needs "MurmurQuill-abc".
  // This can only be tested once the body is parsed, while the prefix test above needs no body.
  if (boundary != "MurmurQuill-" + received.feedbackId) return std::nullopt;
  if (parts->size() == 6) {
    const Part& image = (*parts)[5];
    if (image.name != "screenshot" || !image.fileName || !image.contentType) return std::nullopt;
    received.screenshot = ReceivedFeedback::Screenshot{*image.fileName, *image.contentType, image.value};
  }
  return received;
}

namespace {

std::optional<std::string> decodeBase64Url(std::string_view segment) {
  auto decoded = platform::crypto::decodeBase64Url(segment);
  if (!decoded) return std::nullopt;
  // Copied into a string because the decoded result ends with this function.
  return std::string(decoded.value().view());
}

// Checks an RSA signature with SHA-256 over signedPart. The padding stays at OpenSSL's default for
// RSA keys, PKCS #1 v1.5, which is the one RS256 calls for.
bool verifiesRs256(const std::string& publicKeyPem, std::string_view signedPart, const std::string& signature) {
  // A memory BIO reads the PEM text in place without copying it, so publicKeyPem has to outlive
  // bio. If a step fails, its null pointer makes the following ones null too, and ok ends up
  // false.
  BIO* bio = BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size()));
  EVP_PKEY* key = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
  EVP_MD_CTX* context = key ? EVP_MD_CTX_new() : nullptr;
  // Only 1 means a match: OpenSSL returns 0 for a signature that does not fit and may return a
  // negative number for an error, which would count as true in a plain test.
  const bool ok = context && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                   reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size()) == 1;
  // These free functions do nothing when given null, so one path cleans up after success and after
  // a failure at any step.
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  BIO_free(bio);
  return ok;
}

// An absent member and one that is not a string both read as "", so callers need just one test for
// either.
std::string textOf(const Json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Checks a compact JWT and returns its subject, or nullopt at the first rule that fails. The
// signature is verified before the claims are judged, although the claims have already been parsed
// by then.
std::optional<std::string> checkBusinessToken(const BusinessTokenCheck& check, std::string_view token) {
  const auto first = token.find('.');
  // When there is no first dot, npos is carried over into second, so the next line covers both
  // cases. Exactly two dots are needed: in "a.b.c" they stand at 1 and 3.
  const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) return std::nullopt;
  const auto headerText = decodeBase64Url(token.substr(0, first));
  const auto claimsText = decodeBase64Url(token.substr(first + 1, second - first - 1));
  const auto signature = decodeBase64Url(token.substr(second + 1));
  if (!headerText || !claimsText || !signature || signature->empty()) return std::nullopt;
  const Json header = Json::parse(*headerText, nullptr, false);
  const Json claims = Json::parse(*claimsText, nullptr, false);
  if (!header.is_object() || !claims.is_object() || textOf(header, "alg") != "RS256") return std::nullopt;
  // The signature covers the encoded text as sent, header and claims with the dot between them,
  // which is "a.b" for "a.b.c". Encoding the parsed JSON again could give other bytes.
  if (!verifiesRs256(check.publicKeyPem, token.substr(0, second), *signature)) return std::nullopt;
  // Issuer and audience are looked up as a pair, so the issuer of one entry does not go with the
  // audience of another. An "aud" sent as an array reads as "".
  const std::pair<std::string, std::string> issuerAudience{textOf(claims, "iss"), textOf(claims, "aud")};
  if (std::find(check.issuerAudiences.begin(), check.issuerAudiences.end(), issuerAudience) ==
      check.issuerAudiences.end()) {
    return std::nullopt;
  }
  const std::string subject = textOf(claims, "sub");
  if (subject.empty() || textOf(claims, "token_use") != check.tokenUse) return std::nullopt;
  const auto nbf = claims.find("nbf");
  const auto exp = claims.find("exp");
  if (nbf == claims.end() || exp == claims.end() || !nbf->is_number() || !exp->is_number()) return std::nullopt;
  const double now = static_cast<double>(check.nowUnixSeconds ? check.nowUnixSeconds()
                                                              : std::chrono::duration_cast<std::chrono::seconds>(
                                                                    std::chrono::system_clock::now().time_since_epoch())
                                                                    .count());
  // The start is included and the end is not: with nbf 100 and exp 200 the token holds at 100 and
  // 199 but not at 200. There is no allowance for clocks that differ.
  if (!(nbf->get<double>() <= now) || !(now < exp->get<double>())) return std::nullopt;
  return subject;
}

struct BackendRestStandin::Impl {
  std::optional<BusinessTokenCheck> businessTokens;
  mutable std::mutex mutex;
  std::map<std::int64_t, Json> entries;
  std::set<std::string> acceptedTokens;
  std::deque<ScriptedResponse> scripted;
  // One list for all accounts, unlike the privacy settings and dictation days, which are kept per
  // account.
  Json learnedLanguages = Json::array();
  std::vector<ReceivedFeedback> feedback;
  std::vector<ReceivedPairUpload> pairUploads;
  std::map<std::string, std::deque<ScriptedResponse>> scriptedByPath;
  // Counts the replies still to be dropped, by method and path.
  std::map<std::pair<std::string, std::string>, int> lostReplies;
  // The reply for an account with neither days set nor dictations recorded; setHomeSummary()
  // replaces it.
  std::string homeSummary =
      R"({"window_days":7,"stats_updated_at":null,"totals":{"dictation_count":0,"total_words":0,)"
      R"("total_duration_sec":0,"time_saved_sec":0},"source_breakdown":[],"streak":{"current_days":0},)"
      R"("heatmap":[]})";
  struct AccountDays {
    std::map<std::string, DictationDay> byDate;
    // When empty, the newest dictation record supplies the time, and without one the summary gives
    // null.
    std::string statsUpdatedAt;
  };
  std::map<std::string, AccountDays> dictationDays;
  std::shared_ptr<DictationRecords> dictations;
  StandinToneBackend tones;
  StandinDictionaryBackend dictionary;
  StandinNotesBackend notes;
  StandinClipboardBackend clipboard;
  StandinDesktopAttempts desktopAttempts;
  std::map<std::string, Json> privacy;
  std::unique_ptr<LoopbackHttpServer> server;

  // Returns the account's settings and creates the defaults on first use, so a mere read also adds
  // an entry. The caller holds the mutex, as the reference points into the shared map.
  Json& privacyOf(const std::string& account) {
    auto [found, inserted] = privacy.try_emplace(account);
    if (inserted) found->second = Json{{"privacy_mode_enabled", false}, {"data_sync_enabled", true}};
    return found->second;
  }

  // Called with the mutex held.
  ScriptedResponse answerPrivacy(const RecordedRequest& request, const std::string& account) {
    Json& settings = privacyOf(account);
    if (request.method == "PATCH") {
      const Json body = Json::parse(request.body, nullptr, false);
      // Takes one setting per request; an empty object or two members at once get 400.
      if (!body.is_object() || body.size() != 1) return ScriptedResponse::json(400, R"({"error":"invalid_body"})");
      const std::string key = body.begin().key();
      const Json& value = body.begin().value();
      // The key has to exist already, since the assignment below would otherwise add it.
      // {"privacy_mode_enabled":true} changes that one value, and the reply holds the full
      // settings.
      if (!settings.contains(key) || !value.is_boolean())
        return ScriptedResponse::json(400, R"({"error":"invalid_body"})");
      settings[key] = value;
    } else if (request.method != "GET") {
      return ScriptedResponse::json(405, R"({"error":"method_not_allowed"})");
    }
    return ScriptedResponse::json(200, settings.dump());
  }  // last: stops before the state it reads goes

  ScriptedResponse answer(const RecordedRequest& request) {
    if (!request.path.starts_with(apiPrefix)) {
      // The desktop sign-in page a browser opens; everything else outside "/api" is unknown.
      if (auto page = desktopAttempts.answer(request)) return std::move(*page);
      return ScriptedResponse::text(404, "");
    }
    std::lock_guard lock(mutex);
    // Scripted replies come before the token check and the routing. They are therefore used up
    // even by a request without a token, and the request they answer changes no entry or setting.
    if (!scripted.empty()) {
      ScriptedResponse next = std::move(scripted.front());
      scripted.pop_front();
      return next;
    }
    // The path is compared without its query and for any method. The general queue above has to be
    // empty before a reply is taken from here.
    if (auto byPath = scriptedByPath.find(request.path); byPath != scriptedByPath.end() && !byPath->second.empty()) {
      ScriptedResponse next = std::move(byPath->second.front());
      byPath->second.pop_front();
      return next;
    }
    // The attempts carry their own secrets; creating one needs none.
    if (auto attempt = desktopAttempts.answer(request)) return std::move(*attempt);
    const auto authorization = request.header("Authorization");
    // "Bearer " is seven characters long, so a header of just that size has an empty token and is
    // refused.
    if (!authorization || !authorization->starts_with("Bearer ") || authorization->size() == 7) {
      return ScriptedResponse::json(401, R"({"error":"unauthorized"})");
    }
    const std::string bearer = authorization->substr(7);
    // With no accepted token and no business token check set, any bearer that is not empty will
    // do. With both set, passing either one is enough.
    const bool checked = businessTokens || !acceptedTokens.empty();
    if (checked && !acceptedTokens.contains(bearer) &&
        !(businessTokens && checkBusinessToken(*businessTokens, bearer))) {
      return ScriptedResponse::json(401, R"({"error":"unauthorized"})");
    }
    // Routing comes before the look at lostReplies, so a dropped PATCH has already changed the
    // entry and a client that sends it again meets the changed state.
    ScriptedResponse routed = route(request, authorization->substr(7));
    // A lost reply: the request took effect, the answer never arrives.
    if (auto lost = lostReplies.find({request.method, request.path}); lost != lostReplies.end() && lost->second > 0) {
      --lost->second;
      return ScriptedResponse::dropConnection();
    }
    return routed;
  }

  // Called with the mutex held.
  ScriptedResponse route(const RecordedRequest& request, const std::string& token) {
    // An empty result passes the request on to the next backend, so the order here decides who
    // gets a path that two of them would answer.
    if (auto tone = tones.answer(request, standinAccountOf(token))) return std::move(*tone);
    if (auto clip = clipboard.answer(request, standinAccountOf(token))) return std::move(*clip);
    if (auto words = dictionary.answer(request, standinAccountOf(token))) return std::move(*words);
    if (request.path == "/api/privacy-data-settings") return answerPrivacy(request, standinAccountOf(token));
    if (auto note = notes.answer(request, standinAccountOf(token))) return std::move(*note);
    if (request.path == "/api/dashboard/home-summary" && request.method == "GET") {
      const std::string account = standinAccountOf(token);
      // Other methods on this path fall through to the 404 at the end.
      const auto days = dictationDays.find(account);
      const auto records = dictations ? dictations->of(account) : std::vector<DictationRecord>();
      if (days == dictationDays.end() && records.empty()) return ScriptedResponse::json(200, homeSummary);
      // A copy, because the records are added on every request; adding them to the stored days
      // would count them again each time.
      AccountDays counted = days == dictationDays.end() ? AccountDays{} : days->second;
      // The service's own records of the account's dictations count on top of the days set.
      for (const auto& record : records) {
        DictationDay& day = counted.byDate[record.date];
        // The day may have just been created by the lookup above, so its date has to be filled in.
        day.date = record.date;
        ++day.dictations;
        day.words += record.words;
        day.durationSeconds += record.durationSeconds;
        // A time given with setDictationDays() wins. Otherwise the largest finishedAt is kept by
        // comparing text, which follows time as long as the stamps share one format.
        if (days == dictationDays.end() || days->second.statsUpdatedAt.empty()) {
          counted.statsUpdatedAt = std::max(counted.statsUpdatedAt, record.finishedAt);
        }
      }
      return computedHomeSummary(request, counted);
    }
    if (request.path.starts_with(entriesPrefix)) return answerEntry(request);
    if (request.path == "/api/user-settings") return answerUserSettings(request);
    if (request.path == "/api/support-feedback") return answerFeedback(request);
    if (request.path.starts_with(pairsPrefix)) return answerPairUpload(request);
    return ScriptedResponse::json(404, R"({"error":"not_found"})");
  }

  // Called with the mutex held. The pair's body is kept as sent; the answer echoes both ids.
  ScriptedResponse answerPairUpload(const RecordedRequest& request) {
    if (request.method != "PUT") return ScriptedResponse::json(405, R"({"error":"method_not_allowed"})");
    const std::string audioId = request.path.substr(pairsPrefix.size());
    const Json body = Json::parse(request.body, nullptr, false);
    // The rest of the path must be a single segment: "/api/dictation-pairs/a/b" gets 400.
    if (audioId.empty() || audioId.find('/') != std::string::npos || !body.is_object() || !body.contains("pair_id") ||
        !body["pair_id"].is_string()) {
      return ScriptedResponse::json(400, R"({"error":"invalid_pair"})");
    }
    // Appends without looking for an earlier upload, so sending the same pair twice leaves two
    // records.
    pairUploads.push_back({audioId, request.body});
    return ScriptedResponse::json(200, Json{{"audio_id", audioId}, {"pair_id", body["pair_id"]}}.dump());
  }

  // Called with the mutex held.
  static ScriptedResponse computedHomeSummary(const RecordedRequest& request, const AccountDays& account) {
    // Finds the "days" value by splitting the query at "&". The first pair that starts with
    // "days=" decides, even when its value is bad and a later one would do.
    std::int64_t window = 0;
    bool found = false;
    std::size_t start = 0;
    while (start <= request.query.size()) {
      // Without another "&", find() gives npos and min() turns it into the end of the query, which
      // makes the last pair end there.
      const auto end = std::min(request.query.find('&', start), request.query.size());
      const std::string_view pair(request.query.data() + start, end - start);
      if (pair.starts_with("days=")) {
        const auto digits = pair.substr(5);
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), window);
        // The whole value has to be digits read to the end: "7" passes, while "7x", an empty value
        // and a number too large for 64 bits fail.
        found = ec == std::errc() && ptr == digits.data() + digits.size();
        break;
      }
      start = end + 1;
    }
    if (!found || window < 1 || window > 182) return ScriptedResponse::json(400, R"({"error":"invalid_days"})");
    constexpr std::int64_t msPerDay = 86'400'000;
    const std::int64_t nowMs = platform::systemTimeMs();
    // Days are rounded down for times before 1970 as well: -1 ms gives -((1 + 86399999) /
    // 86400000) = -1, the last day of 1969, where plain division would give day 0.
    const auto today =
        std::chrono::sys_days{std::chrono::days{nowMs >= 0 ? nowMs / msPerDay : -((-nowMs + msPerDay - 1) / msPerDay)}};
    // Gives the form used as the key of byDate, such as "2024-05-06". Days stored under a date
    // written in another way are not found.
    const auto dateOf = [](std::chrono::sys_days day) {
      const std::chrono::year_month_day ymd{day};
      char text[16];
      std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                    static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
      return std::string(text);
    };
    Json heatmap = Json::array();
    std::int64_t dictations = 0;
    std::int64_t words = 0;
    double seconds = 0;
    // Goes from the oldest day to today: a window of 7 starts six days back and gives seven
    // heatmap items. Days without data are listed with count 0, and only days inside the window
    // enter the totals.
    for (std::int64_t back = window - 1; back >= 0; --back) {
      const auto date = dateOf(today - std::chrono::days{back});
      const auto day = account.byDate.find(date);
      const std::int64_t count = day == account.byDate.end() ? 0 : day->second.dictations;
      if (day != account.byDate.end()) {
        dictations += day->second.dictations;
        words += day->second.words;
        seconds += day->second.durationSeconds;
      }
      heatmap.push_back(Json{{"date", date}, {"count", count}});
    }
    std::int64_t streak = 0;
    auto cursor = today;
    // Words decide, not dictations: a day with dictations but no words breaks the streak.
    const auto hasWords = [&](std::chrono::sys_days day) {
      const auto found = account.byDate.find(dateOf(day));
      return found != account.byDate.end() && found->second.words > 0;
    };
    // A day that has no words yet does not end the streak. With words on the 4th and 5th and none
    // today, the 6th, counting starts at the 5th and gives 2. The count may run past the window.
    if (!hasWords(cursor)) cursor -= std::chrono::days{1};
    while (hasWords(cursor)) {
      ++streak;
      cursor -= std::chrono::days{1};
    }
    Json body{{"window_days", window},
              {"stats_updated_at", account.statsUpdatedAt.empty() ? Json(nullptr) : Json(account.statsUpdatedAt)},
              {"totals",
               {{"dictation_count", dictations},
                {"total_words", words},
                {"total_duration_sec", seconds},
                {"time_saved_sec", static_cast<double>(words) * 1.5}}},
              {"source_breakdown",
               Json::array({Json{{"source", "windows"},
                                 {"dictation_count", dictations},
                                 {"words", words},
                                 {"duration_sec", seconds}}})},
              {"streak", {{"current_days", streak}}},
              {"heatmap", std::move(heatmap)}};
    return ScriptedResponse::json(200, body.dump());
  }

  // Called with the mutex held.
  ScriptedResponse answerUserSettings(const RecordedRequest& request) {
    if (request.method == "PATCH") {
      const Json body = Json::parse(request.body, nullptr, false);
      if (!body.is_object() || !body.contains("dictation") || !body["dictation"].is_object() ||
          !body["dictation"].contains("remove_learned_languages") ||
          !body["dictation"]["remove_learned_languages"].is_array()) {
        return ScriptedResponse::json(400, R"({"error":"invalid_body"})");
      }
      // Rebuilds the list once for each code, leaving out the languages that match. With en and de
      // learned, removing ["de","fr"] leaves en; an unknown code is no error.
      for (const Json& code : body["dictation"]["remove_learned_languages"]) {
        Json kept = Json::array();
        for (const Json& language : learnedLanguages) {
          if (language.value("code", "") != code) kept.push_back(language);
        }
        learnedLanguages = std::move(kept);
      }
    } else if (request.method != "GET") {
      return ScriptedResponse::json(405, R"({"error":"method_not_allowed"})");
    }
    return ScriptedResponse::json(200, Json{{"dictation", {{"learned_languages", learnedLanguages}}}}.dump());
  }

  // Called with the mutex held.
  ScriptedResponse answerFeedback(const RecordedRequest& request) {
    if (request.method != "POST") return ScriptedResponse::json(405, R"({"error":"method_not_allowed"})");
    auto received = parseSupportFeedback(request.header("Content-Type").value_or(""), request.body);
    if (!received) return ScriptedResponse::json(400, R"({"error":"invalid_multipart"})");
    // Copied first, because the record is moved into the list before the reply is built.
    const std::string id = received->feedbackId;
    feedback.push_back(std::move(*received));
    return ScriptedResponse::json(202, Json{{"feedback_id", id}}.dump());
  }

  // Called with the mutex held.
  ScriptedResponse answerEntry(const RecordedRequest& request) {
    std::string_view rest = std::string_view(request.path).substr(entriesPrefix.size());
    // This flag hides the member list of the same name within this function.
    bool feedback = false;
    if (rest.ends_with("/feedback")) {
      feedback = true;
      // "12/feedback" becomes "12", so both forms of the path share the id parsing below.
      rest.remove_suffix(std::string_view("/feedback").size());
    }
    const auto id = parsePathId(rest);
    if (!id) return ScriptedResponse::json(404, R"({"error":"not_found"})");
    const auto found = entries.find(*id);
    // A second DELETE of the same entry gets 404, since the first one removed it.
    if (request.method == "DELETE" && !feedback) {
      if (found == entries.end()) return ScriptedResponse::json(404, R"({"error":"not_found"})");
      entries.erase(found);
      return ScriptedResponse::text(204, "", "application/json");
    }
    const bool patch = request.method == "PATCH" && !feedback;
    const bool post = request.method == "POST" && feedback;
    // Errors are tested in a fixed order: method, then body, then entry. A malformed body for an
    // unknown entry therefore gets 400, not 404.
    if (!patch && !post) return ScriptedResponse::json(405, R"({"error":"method_not_allowed"})");
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object()) return ScriptedResponse::json(400, R"({"error":"invalid_body"})");
    if (found == entries.end()) return ScriptedResponse::json(404, R"({"error":"not_found"})");
    Json& entry = found->second;
    if (post) {
      // Null is a valid comment and is stored as null; leaving the member out gets 400.
      if (!body.contains("comment") || !(body["comment"].is_string() || body["comment"].is_null())) {
        return ScriptedResponse::json(400, R"({"error":"invalid_comment"})");
      }
      entry["metadata"]["feedback_text"] = body["comment"];
    } else if (body.contains("metadata")) {
      if (!body["metadata"].is_object()) return ScriptedResponse::json(400, R"({"error":"invalid_metadata"})");
      // Merges one level deep: {"a":1} patched with {"b":2} becomes {"a":1,"b":2}. A null value is
      // stored and does not remove its key. When a body has both metadata and text, the metadata
      // branch is the one taken.
      for (const auto& [key, value] : body["metadata"].items()) entry["metadata"][key] = value;
    } else if (body.contains("text") && body["text"].is_string()) {
      entry["text"] = body["text"];
      // Counted again here so that the stored count keeps in step with the new text.
      entry["word_count"] = countTranscriptWords(body["text"].get<std::string>());
    } else {
      return ScriptedResponse::json(400, R"({"error":"nothing_to_change"})");
    }
    return ScriptedResponse::json(200, entry.dump());
  }
};

BackendRestStandin::BackendRestStandin() : BackendRestStandin(Options{}) {}

BackendRestStandin::BackendRestStandin(Options options) : impl_(std::make_shared<Impl>()) {
  // Set before the handler is installed, so requests that reach answer() already see the token
  // rules.
  impl_->businessTokens = std::move(options.businessTokens);
  LoopbackHttpServer::Options serverOptions;
  serverOptions.authority = options.authority;
  serverOptions.hostNames = std::move(options.hostNames);
  impl_->server = std::make_unique<LoopbackHttpServer>(std::move(serverOptions));
  // A raw pointer, because Impl owns the server: a shared pointer held in the handler would form a
  // cycle and keep both alive. It relies on the destructor stopping the server before Impl goes.
  impl_->server->setFallback([impl = impl_.get()](const RecordedRequest& request) { return impl->answer(request); });
}

BackendRestStandin::~BackendRestStandin() { impl_->server->stop(); }

std::string BackendRestStandin::restBase() const { return impl_->server->origin() + std::string(apiPrefix); }

LoopbackHttpServer& BackendRestStandin::server() noexcept { return *impl_->server; }

void BackendRestStandin::acceptToken(std::string token) {
  std::lock_guard lock(impl_->mutex);
  impl_->acceptedTokens.insert(std::move(token));
}

// Stores an entry under its own "id" and replaces one that has the same id. Text that is not JSON,
// or lacks a numeric id, throws before the map is touched.
void BackendRestStandin::putEntry(const std::string& entryJson) {
  Json entry = Json::parse(entryJson);
  const std::int64_t id = entry.at("id").get<std::int64_t>();
  std::lock_guard lock(impl_->mutex);
  impl_->entries[id] = std::move(entry);
}

// Only builds the JSON text; putEntry() stores it. The audio id, duration and creation time are
// the same for every sample, so entries that must differ there need editing first.
std::string BackendRestStandin::sampleEntry(std::int64_t id, const std::string& text) {
  Json entry = {
      {"id", id},
      {"audio_id", "5f0c2a1e-8d3b-4c6a-9e21-0b7d4f6a8c13"},
      {"text", text},
      {"word_count", countTranscriptWords(text)},
      {"space", "dictation"},
      {"language", "en"},
      {"duration_sec", 2.5},
      {"status", "success"},
      {"source", "windows"},
      {"metadata", Json::object()},
      {"created_at", "2024-05-06T07:08:09.123Z"},
  };
  return entry.dump();
}

std::optional<std::string> BackendRestStandin::entry(std::int64_t id) const {
  std::lock_guard lock(impl_->mutex);
  const auto found = impl_->entries.find(id);
  if (found == impl_->entries.end()) return std::nullopt;
  return found->second.dump();
}

// Replies queue up and are used in the order they were added, by requests under "/api" whatever
// their path or method.
void BackendRestStandin::answerNextWith(ScriptedResponse response) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripted.push_back(std::move(response));
}

// The path is the full one, with "/api" in front and without a query, as it is compared with the
// request's path.
void BackendRestStandin::answerNextOn(std::string path, ScriptedResponse response) {
  std::lock_guard lock(impl_->mutex);
  impl_->scriptedByPath[std::move(path)].push_back(std::move(response));
}

// Calls add up: two calls lose two replies. Only requests that get as far as route() use one up,
// so a 401 or a scripted reply does not.
void BackendRestStandin::loseNextReplyOn(std::string method, std::string path) {
  std::lock_guard lock(impl_->mutex);
  ++impl_->lostReplies[{std::move(method), std::move(path)}];
}

// Replaces all days of the account. An empty list still marks the account as set, so its summary
// is computed, with zeros, and the fixed text is no longer used.
void BackendRestStandin::setDictationDays(std::vector<DictationDay> days, std::string statsUpdatedAt,
                                          const std::string& account) {
  std::lock_guard lock(impl_->mutex);
  auto& stored = impl_->dictationDays[account];
  stored.byDate.clear();
  // std::move is only a cast here, so day.date is still whole when it serves as the key; the
  // assignment moves it afterwards. Of two days with the same date, the later one stays.
  for (auto& day : days) stored.byDate[day.date] = std::move(day);
  stored.statsUpdatedAt = std::move(statsUpdatedAt);
}

void BackendRestStandin::countDictationsFrom(std::shared_ptr<DictationRecords> records) {
  // The tone backend gets the pointer first, since the move below leaves records empty.
  impl_->tones.countDictationsFrom(records);
  std::lock_guard lock(impl_->mutex);
  impl_->dictations = std::move(records);
}

// The text is sent as it stands and is not parsed, so a test can also serve a malformed summary.
void BackendRestStandin::setHomeSummary(std::string summaryJson) {
  std::lock_guard lock(impl_->mutex);
  impl_->homeSummary = std::move(summaryJson);
}

StandinToneBackend& BackendRestStandin::tones() noexcept { return impl_->tones; }
StandinDictionaryBackend& BackendRestStandin::dictionary() noexcept { return impl_->dictionary; }
StandinNotesBackend& BackendRestStandin::notes() noexcept { return impl_->notes; }
StandinClipboardBackend& BackendRestStandin::clipboard() noexcept { return impl_->clipboard; }
StandinDesktopAttempts& BackendRestStandin::desktopAttempts() noexcept { return impl_->desktopAttempts; }

std::string BackendRestStandin::privacySettings(const std::string& account) const {
  std::lock_guard lock(impl_->mutex);
  // Creates the defaults for an account not seen before, so the result is never empty text.
  return impl_->privacyOf(account).dump();
}

void BackendRestStandin::setPrivacySettings(const std::string& settingsJson, const std::string& account) {
  Json settings = Json::parse(settingsJson);
  std::lock_guard lock(impl_->mutex);
  // Replaces the object whole, without merging. The keys given here are also the ones that a later
  // PATCH may change.
  impl_->privacyOf(account) = std::move(settings);
}

void BackendRestStandin::setLearnedLanguages(const std::string& arrayJson) {
  Json languages = Json::parse(arrayJson);
  std::lock_guard lock(impl_->mutex);
  impl_->learnedLanguages = std::move(languages);
}

// Returns a copy made under the mutex, so the caller can go through it while further requests add
// to the list.
std::vector<ReceivedFeedback> BackendRestStandin::feedback() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->feedback;
}

std::vector<ReceivedPairUpload> BackendRestStandin::pairUploads() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->pairUploads;
}

std::vector<RecordedRequest> BackendRestStandin::requests() const {
  std::vector<RecordedRequest> api;
  // Chosen by path alone, so refused and scripted requests are included and calls to the sign-in
  // page outside "/api" are not.
  for (auto& request : impl_->server->requests()) {
    if (request.path.starts_with(apiPrefix)) api.push_back(std::move(request));
  }
  return api;
}

bool BackendRestStandin::waitForRequests(std::size_t count, std::chrono::milliseconds bound) const {
  // The count is the server's own, without the path filter that requests() applies.
  return impl_->server->waitForRequests(count, bound);
}

}  // namespace murmurquill::standins
