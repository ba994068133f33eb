/*
 * Plays an account service over a loopback HTTP server, with its accounts, clients, sessions and
 * pending attempts held in memory. A request that reaches the server's fallback goes to
 * Impl::serve, which holds one mutex for the whole request, finds the client by its bearer token
 * and passes the work to a handler. A client therefore first asks GET /v1/client for its token;
 * then password, e-mailed code, ticket, Google and sign-up attempts all end in completeSignIn,
 * which makes the session. That session yields short HMAC-signed session tokens and RSA-signed
 * business tokens made from templates. The public methods at the end prepare or inspect the same
 * state from the test's side.
 */
#include "standins/signin/SignInServiceStandin.h"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "platform/crypto/Base64.h"
#include "platform/crypto/HmacSha256.h"
#include "platform/crypto/Sha256.h"
#include "standins/signin/SignInTicket.h"

namespace murmurquill::standins {
namespace {

using nlohmann::json;

// Gives two digits for each byte, so randomHex(12) is 24 characters long. It throws when the
// generator fails, since the zero-filled buffer would otherwise become a predictable id or token.
std::string randomHex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) throw std::runtime_error("no random bytes");
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : raw) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::string base64Url(std::string_view bytes) { return platform::crypto::encodeBase64Url(bytes); }

std::optional<std::string> fromBase64Url(std::string_view text) {
  auto decoded = platform::crypto::decodeBase64Url(text);
  if (!decoded) return std::nullopt;
  return std::string(decoded.value().view());
}

std::string lower(std::string text) {
  // Changes ASCII letters alone, whatever the locale, and leaves the bytes of UTF-8 characters as
  // they are. The result is the key of `accounts` and `lastCodes`, so storing and looking up must
  // both go through this function.
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return text;
}

// An account's user id follows from its e-mail address alone, as the real service's id stays the
// account's for good: a stand-in started again (the next day of a lived-in profile, a launcher's
// restart) signs the same user into the same stores, and the backend stand-in, which takes the id
// from the sign-in tickets it is handed, agrees without being told.
std::string userIdFor(const std::string& email) {
  auto digest = platform::crypto::sha256("murmurquill stand-in account\n" + lower(email));
  if (!digest) throw std::runtime_error("no digest for the account's id");
  static const char digits[] = "0123456789abcdef";
  std::string out = "user_";
  // The first 12 of the digest's 32 bytes are used, which makes "user_" plus 24 hex digits.
  for (std::size_t i = 0; i < 12; ++i) {
    out.push_back(digits[digest.value()[i] >> 4]);
    out.push_back(digits[digest.value()[i] & 15]);
  }
  return out;
}

std::int64_t unixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Filled by position in addAccount and beginSignUp, which stop at createdAtMs and leave
// secondFactor false; a new field in the middle would shift their values.
struct Account {
  std::string userId;
  std::string email;
  std::string password;
  std::string firstName;
  std::string lastName;
  // Milliseconds, unlike the token times, which are seconds; hence the factor of 1000 where it is
  // set.
  std::int64_t createdAtMs = 0;
  bool secondFactor = false;
};

// A sign-up waiting for the code e-mailed to its address, or a sign-in waiting for its second
// factor; each belongs to the client that began it.
struct PendingCode {
  std::string clientId;
  std::string email;
  // resendCode replaces this in place, while the attempt keeps its id.
  std::string code;
  Account account;        // the account a sign-up creates once its code is right
  std::string strategy;   // of a first factor: "email_code" or "reset_password_email_code"
  bool verified = false;  // a reset code was right: the attempt waits for the new password
};

// An ended session stays in the map with `active` false, so that asking it for a token is answered
// with 401 session_ended, while an unknown id gets 404.
struct Session {
  std::string id;
  std::string clientId;
  std::string userId;
  bool active = true;
  // Counts the session tokens made for this session. It is raised before use, so the first token
  // carries 1; business tokens leave it alone.
  std::uint64_t generation = 0;
};

struct Client {
  std::string id;
  std::string token;
  // May be empty or name a session that has ended, so readers check the session itself before they
  // rely on it.
  std::string lastActiveSession;
};

ScriptedResponse answer(unsigned status, const json& body) {
  auto response = ScriptedResponse::json(status, body.dump());
  // The service's own lines, which never reach the page.
  response.headers.emplace_back("Access-Control-Allow-Origin", "*");
  response.headers.emplace_back("Access-Control-Expose-Headers", "X-Service-Trace");
  response.headers.emplace_back("Set-Cookie", "__client_uat=" + std::to_string(unixSeconds()) + "; Secure; HttpOnly");
  response.headers.emplace_back("X-Service-Trace", "standin");
  return response;
}

// An RSA key pair of this stand-in's run: business tokens are signed with it, and whoever checks
// them (the backend stand-in) is given its public half.
struct RsaKey {
  // When key generation fails, the throw leaves no object behind, so the destructor does not run;
  // the pointer is null then and there is nothing to free.
  RsaKey() : key(EVP_RSA_gen(2048)) {
    if (!key) throw std::runtime_error("no RSA key");
  }
  ~RsaKey() { EVP_PKEY_free(key); }
  // The destructor frees a raw pointer, so a copy would free the same key twice.
  RsaKey(const RsaKey&) = delete;
  RsaKey& operator=(const RsaKey&) = delete;

  // Makes an RS256 signature: SHA-256 with RSA's default PKCS#1 v1.5 padding. The first
  // EVP_DigestSign call has no output buffer and only reports the size needed, 256 bytes for a
  // 2048-bit key; the second one writes the signature.
  std::string sign(std::string_view text) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    std::size_t size = 0;
    std::string signature;
    bool ok = context && EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
              EVP_DigestSign(context, nullptr, &size, bytes, text.size()) == 1;
    if (ok) {
      signature.resize(size);
      ok = EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size, bytes, text.size()) == 1;
    }
    // Freed before the failure is thrown, so both outcomes release the context; a null context is
    // accepted here.
    EVP_MD_CTX_free(context);
    if (!ok) throw std::runtime_error("RSA signing failed");
    // The second call sets `size` to the bytes really written, which may be fewer than it first
    // announced.
    signature.resize(size);
    return signature;
  }

  std::string publicPem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    std::string pem;
    if (bio && PEM_write_bio_PUBKEY(bio, key) == 1) {
      char* data = nullptr;
      // `data` points into memory the BIO owns, so the text is copied into `pem` before BIO_free.
      const long length = BIO_get_mem_data(bio, &data);
      if (length > 0) pem.assign(data, static_cast<std::size_t>(length));
    }
    BIO_free(bio);
    if (pem.empty()) throw std::runtime_error("no public key");
    return pem;
  }

  EVP_PKEY* key;
};

// Members of `patch` replace those of `object`; a null member removes one.
void applyPatch(json& object, const std::string& patchText) {
  // Parsing runs without exceptions: text that is not JSON gives a discarded value, which is no
  // object, and the patch then changes nothing. As an example, {"aud":null,"exp":5} removes "aud"
  // and sets "exp" to 5. A nested object is replaced whole, not merged.
  const json patch = json::parse(patchText, nullptr, false);
  if (!patch.is_object()) return;
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    if (it.value().is_null()) {
      object.erase(it.key());
    } else {
      object[it.key()] = it.value();
    }
  }
}

// The host a request was sent to, without its port, lower-cased.
std::string requestedHost(const RecordedRequest& request) {
  // A request without a Host header gives an empty string, and both callers have a fallback for
  // that.
  std::string host = request.header("Host").value_or(std::string());
  // "localhost:8443" becomes "localhost". A bracketed IPv6 address has colons of its own, so a
  // value that contains ']' is not cut.
  if (const auto colon = host.rfind(':'); colon != std::string::npos && host.find(']') == std::string::npos) {
    host.resize(colon);
  }
  return lower(host);
}

// The code doubles as the message, inside an "errors" list with one entry.
ScriptedResponse error(unsigned status, std::string_view code) {
  return answer(status, json{{"errors", json::array({json{{"code", code}, {"message", code}}})}});
}

// The only place the provider may send the user back to: the application's sign-in callback.
constexpr std::string_view appRedirect = "murmurquill://auth/";
// A code made at second 1000 expires at 1600: it still works at 1599 and is refused from 1600 on,
// because finishGoogleSignIn compares with <=.
constexpr std::int64_t oauthCodeLifetimeSeconds = 600;

// The value of `name` in a query whose values this stand-in made (no escapes).
std::string queryValue(std::string_view query, std::string_view name) {
  // Goes through the items from left to right, and the first match wins. For "state" in
  // "attempt=a1&state=9f", the item "attempt=a1" does not match, 11 characters are dropped, and
  // "state=9f" gives "9f". A missing name gives an empty string.
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    // The length test keeps item[name.size()] in range, and the '=' test keeps "state" from
    // matching an item such as "statement=1".
    if (item.size() > name.size() && item.starts_with(name) && item[name.size()] == '=') {
      return std::string(item.substr(name.size() + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

bool sameSecret(const std::string& a, const std::string& b) {
  // An empty first value matches nothing, not even another empty one. finishGoogleSignIn needs
  // this, because an attempt's code is empty until the provider page has answered. The sizes are
  // compared first, since CRYPTO_memcmp reads the same number of bytes from both.
  return !a.empty() && a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// A Google sign-in attempt of one client, from its start to the provider's answer.
struct OAuthAttempt {
  std::string id;
  std::string clientId;
  std::string state;
  std::string code;  // set once the provider has answered
  std::string userId;
  std::int64_t codeExpiresAt = 0;
  bool finished = false;
};

}  // namespace

// `mutex` guards the state that changes after construction. The handlers below expect it to be
// held already and do not take it themselves. Pointers and references into the maps stay good
// while other entries are inserted, because std::map does not move its nodes.
struct SignInServiceStandin::Impl {
  Options options;
  std::string signingKey = randomHex(32);
  RsaKey businessKey;
  RsaKey otherKey;  // signs the tokens of a bad-signature adjustment
  BusinessTokenAdjustment adjustment;
  mutable std::mutex mutex;
  std::map<std::string, Account> accounts;  // by lower-case e-mail
  std::map<std::string, Session> sessions;
  std::map<std::string, Client> clients;  // by id
  // By method and path, each with a queue of answers that are given once, in the order they were
  // added.
  std::map<std::pair<std::string, std::string>, std::deque<ScriptedResponse>> scripted;
  std::set<std::string> usedTickets;
  std::map<std::string, OAuthAttempt> oauthAttempts;  // by id
  std::map<std::string, PendingCode> signUps;         // by sign-up id
  std::map<std::string, PendingCode> secondFactors;   // by sign-in id
  std::map<std::string, PendingCode> firstFactors;    // e-mailed sign-in and reset codes, by sign-in id
  std::map<std::string, std::string> lastCodes;       // by lower-case e-mail
  // Kept lower-case, because it is used directly as a key of `accounts`.
  std::string googleEmail;
  bool googleConsentRefused = false;
  // Declared last, so it is destroyed first, while the maps its handler works on still exist.
  std::unique_ptr<LoopbackHttpServer> server;

  // Used both to issue session tokens and, in verifyToken, to compute the signature again, so the
  // two sides agree on key and encoding.
  std::string sign(std::string_view text) const {
    const auto mac = platform::crypto::hmacSha256(signingKey, text);
    return base64Url(std::string_view(reinterpret_cast<const char*>(mac.value().data()), mac.value().size()));
  }

  // Accounts are keyed by e-mail, so finding one by user id takes a walk through the map. The
  // pointer leads into that map and is meant for use while the lock is held.
  const Account* accountById(const std::string& userId) const {
    for (const auto& [email, account] : accounts) {
      if (account.userId == userId) return &account;
    }
    return nullptr;
  }

  json userJson(const Account& account) const {
    return {{"object", "user"},
            {"id", account.userId},
            {"first_name", account.firstName},
            {"last_name", account.lastName},
            {"image_url", ""},
            {"created_at", account.createdAtMs},
            {"email_addresses", json::array({json{{"email_address", account.email}}})}};
  }

  json clientJson(const Client& client) const {
    json list = json::array();
    for (const auto& [id, session] : sessions) {
      // Sessions that have ended, or that belong to other clients, are left out of the list.
      if (session.clientId != client.id || !session.active) continue;
      const Account* account = accountById(session.userId);
      list.push_back({{"object", "session"},
                      {"id", session.id},
                      {"status", "active"},
                      {"user", account ? userJson(*account) : json()}});
    }
    // After a session ends, the client still remembers its id; this check turns that into null, so
    // the answer does not name a session missing from the list above.
    const bool lastActive = sessions.contains(client.lastActiveSession) && sessions.at(client.lastActiveSession).active;
    return {{"object", "client"},
            {"id", client.id},
            {"sessions", list},
            {"last_active_session_id", lastActive ? json(client.lastActiveSession) : json()}};
  }

  // Returns null for a missing header, another scheme or an unknown token; serve answers 401 for
  // that on the routes that need a client.
  Client* clientOf(const RecordedRequest& request) {
    const auto authorization = request.header("Authorization");
    if (!authorization || !authorization->starts_with("Bearer ")) return nullptr;
    const std::string token = authorization->substr(7);
    for (auto& [id, client] : clients) {
      // The comparison covers the shorter of the two lengths so as not to read past either string,
      // and the size test then refuses a token that is merely the beginning of another.
      if (!token.empty() &&
          CRYPTO_memcmp(client.token.data(), token.data(), std::min(client.token.size(), token.size())) == 0 &&
          client.token.size() == token.size()) {
        return &client;
      }
    }
    return nullptr;
  }

  void endSessionsOf(const std::string& clientId) {
    for (auto& [id, session] : sessions) {
      if (session.clientId == clientId) session.active = false;
    }
  }

  std::string businessToken(const RecordedRequest& request, const Session& session,
                            const Options::TokenTemplate& tokenTemplate) const;

  // A new session of `userId` for `client` (ending the one before), answered with the attempt.
  ScriptedResponse completeSignIn(Client& client, const std::string& userId, json attempt) {
    // The old sessions are ended before the new one is stored, since the new one belongs to the
    // same client and would be ended with them. This leaves a client with at most one active
    // session.
    endSessionsOf(client.id);
    Session session{"sess_" + randomHex(12), client.id, userId, true, 0};
    sessions[session.id] = session;
    client.lastActiveSession = session.id;
    attempt["status"] = "complete";
    attempt["created_session_id"] = session.id;
    // clientJson runs after the session is stored and made the last active one, so the answer
    // already shows the user as signed in.
    return answer(200, {{"response", attempt}, {"client", clientJson(client)}});
  }

  // A six-digit code "e-mailed" to `email`: it goes to the stand-in's own log.
  std::string emailCode(const std::string& email, std::string_view purpose) {
    std::uint32_t value = 0;
    const std::string bytes = randomHex(4);
    // Turns eight hex digits back into a number; 8 times 4 bits just fill the 32 of `value`.
    for (char c : bytes) value = value * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    std::string code = std::to_string(value % 1000000);
    // Pads to six digits. For "000f4241" the value is 1000001, the remainder 1, and five zeros in
    // front give "000001". The remainder has at most six digits, so the subtraction cannot go
    // below zero.
    code.insert(0, 6 - code.size(), '0');
    // One entry per address, whatever the purpose, so a later code of another kind replaces an
    // earlier one here. The pending attempt keeps its own copy.
    lastCodes[lower(email)] = code;
    // The log is called with the mutex held, so it must not call back into methods that lock it,
    // such as lastEmailedCode; std::mutex is not recursive and the call would hang.
    if (options.log) options.log("e-mailed " + std::string(purpose) + " code " + code + " to " + email);
    return code;
  }

  // The expected code comes from emailCode and has six digits, so a body without a code, read as
  // an empty string, already fails on length.
  static bool codeMatches(const std::string& expected, const std::string& given) {
    return expected.size() == given.size() && CRYPTO_memcmp(expected.data(), given.data(), given.size()) == 0;
  }

  static std::string masked(const std::string& email) {
    const auto at = email.find('@');
    if (at == std::string::npos || at == 0) return "***";
    return email.substr(0, 1) + "***" + email.substr(at);
  }

  ScriptedResponse beginSignUp(const Client& client, const json& body) {
    const std::string email = body.value("email_address", std::string());
    const std::string password = body.value("password", std::string());
    if (email.find('@') == std::string::npos) return error(422, "form_param_format_invalid");
    if (password.size() < 8) return error(422, "form_password_length_too_short");
    // Checked before a code is made, so a taken address gets no mail and leaves no pending entry.
    if (accounts.count(lower(email))) return error(422, "form_identifier_exists");
    const std::string id = "sua_" + randomHex(12);
    Account account{userIdFor(email),
                    email,
                    password,
                    body.value("first_name", std::string()),
                    body.value("last_name", std::string()),
                    unixSeconds() * 1000};
    // The account waits inside the pending entry and joins `accounts` only in verifySignUp, so
    // nobody can sign in to it before the address is confirmed.
    signUps[id] = PendingCode{client.id, email, emailCode(email, "sign-up"), account, {}, false};
    return answer(200, {{"response",
                         {{"object", "sign_up_attempt"},
                          {"id", id},
                          {"status", "missing_requirements"},
                          {"unverified_fields", json::array({"email_address"})}}},
                        {"client", clientJson(client)}});
  }

  ScriptedResponse verifySignUp(Client& client, const std::string& id, const json& body) {
    auto pending = signUps.find(id);
    // An id that belongs to another client is answered just like an unknown one. The other code
    // and password steps do the same.
    if (pending == signUps.end() || pending->second.clientId != client.id) return error(404, "resource_not_found");
    // A wrong code leaves the entry in place, so the user can try again with the same attempt.
    if (!codeMatches(pending->second.code, body.value("code", std::string()))) return error(422, "form_code_incorrect");
    // Copied out first, because erasing the entry destroys the account it holds.
    Account account = pending->second.account;
    signUps.erase(pending);
    // Checked again, since two sign-ups for one address may wait at the same time and the other
    // may have finished first. Without this, the later one would overwrite the account.
    if (accounts.count(lower(account.email))) return error(422, "form_identifier_exists");
    accounts[lower(account.email)] = account;
    return completeSignIn(client, account.userId,
                          json{{"object", "sign_up_attempt"}, {"id", id}, {"created_user_id", account.userId}});
  }

  // Reached after the right password. No session exists yet; the client has to send the code to
  // this attempt's id, and verifySecondFactor then completes the sign-in.
  ScriptedResponse askSecondFactor(const Client& client, const Account& account) {
    const std::string id = "sia_" + randomHex(12);
    secondFactors[id] =
        PendingCode{client.id, account.email, emailCode(account.email, "second-factor"), account, {}, false};
    return answer(200, {{"response",
                         {{"object", "sign_in_attempt"},
                          {"id", id},
                          {"status", "needs_second_factor"},
                          {"supported_second_factors",
                           json::array({{{"strategy", "email_code"}, {"safe_identifier", masked(account.email)}}})}}},
                        {"client", clientJson(client)}});
  }

  ScriptedResponse verifySecondFactor(Client& client, const std::string& id, const json& body) {
    auto pending = secondFactors.find(id);
    if (pending == secondFactors.end() || pending->second.clientId != client.id) {
      return error(404, "resource_not_found");
    }
    if (!codeMatches(pending->second.code, body.value("code", std::string()))) return error(422, "form_code_incorrect");
    // Taken before the erase, which invalidates `pending`.
    const std::string userId = pending->second.account.userId;
    secondFactors.erase(pending);
    return completeSignIn(client, userId, json{{"object", "sign_in_attempt"}, {"id", id}});
  }

  // A sign-in by a code e-mailed to the address, or the request of a password reset code.
  ScriptedResponse beginFirstFactor(const Client& client, const json& body, const std::string& strategy) {
    const auto account = accounts.find(lower(body.value("identifier", std::string())));
    if (account == accounts.end()) return error(422, "form_identifier_not_found");
    const std::string id = "sia_" + randomHex(12);
    const bool reset = strategy == "reset_password_email_code";
    // The strategy is kept with the code, because verifyFirstFactor decides by it whether a right
    // code signs in at once or opens the way to a new password.
    firstFactors[id] = PendingCode{client.id,
                                   account->second.email,
                                   emailCode(account->second.email, reset ? "password-reset" : "sign-in"),
                                   account->second,
                                   strategy,
                                   false};
    return answer(200,
                  {{"response",
                    {{"object", "sign_in_attempt"},
                     {"id", id},
                     {"status", "needs_first_factor"},
                     {"supported_first_factors",
                      json::array({{{"strategy", strategy}, {"safe_identifier", masked(account->second.email)}}})}}},
                   {"client", clientJson(client)}});
  }

  ScriptedResponse verifyFirstFactor(Client& client, const std::string& id, const json& body) {
    auto pending = firstFactors.find(id);
    // A verified reset attempt is refused here, so its code works once; what it can still do is go
    // on to resetPassword.
    if (pending == firstFactors.end() || pending->second.clientId != client.id || pending->second.verified) {
      return error(404, "resource_not_found");
    }
    // The caller must name the strategy the attempt was begun with, so a reset code is not taken
    // for a sign-in code.
    if (body.value("strategy", std::string()) != pending->second.strategy) return error(422, "strategy_not_allowed");
    if (!codeMatches(pending->second.code, body.value("code", std::string()))) return error(422, "form_code_incorrect");
    if (pending->second.strategy == "reset_password_email_code") {
      // The entry stays in `firstFactors` with this mark, because resetPassword looks it up there;
      // an ordinary e-mailed sign-in is erased and completed below.
      pending->second.verified = true;
      return answer(200, {{"response", {{"object", "sign_in_attempt"}, {"id", id}, {"status", "needs_new_password"}}},
                          {"client", clientJson(client)}});
    }
    const std::string userId = pending->second.account.userId;
    firstFactors.erase(pending);
    return completeSignIn(client, userId, json{{"object", "sign_in_attempt"}, {"id", id}});
  }

  ScriptedResponse resetPassword(Client& client, const std::string& id, const json& body) {
    auto pending = firstFactors.find(id);
    // Without the verified mark, an attempt whose code was never entered could set a new password.
    if (pending == firstFactors.end() || pending->second.clientId != client.id || !pending->second.verified) {
      return error(404, "resource_not_found");
    }
    const std::string password = body.value("password", std::string());
    // A password that is too short does not use up the attempt, so a longer one may follow.
    if (password.size() < 8) return error(422, "form_password_length_too_short");
    // The pending entry holds a copy of the account, so the stored one is looked up for the new
    // password to take effect.
    auto account = accounts.find(lower(pending->second.email));
    if (account == accounts.end()) return error(404, "resource_not_found");
    account->second.password = password;
    firstFactors.erase(pending);
    return completeSignIn(client, account->second.userId, json{{"object", "sign_in_attempt"}, {"id", id}});
  }

  // A new code for a waiting sign-up, e-mailed sign-in or reset; the old one no longer works.
  ScriptedResponse resendCode(const Client& client, std::map<std::string, PendingCode>& pendings, const std::string& id,
                              std::string_view purpose) {
    auto pending = pendings.find(id);
    if (pending == pendings.end() || pending->second.clientId != client.id) return error(404, "resource_not_found");
    // emailCode also updates `lastCodes`, so lastEmailedCode reports the new code from here on.
    pending->second.code = emailCode(pending->second.email, purpose);
    return answer(200, {{"response", {{"object", "attempt"}, {"id", id}}}, {"client", clientJson(client)}});
  }

  // The names of the account signed in on this client.
  ScriptedResponse updateNames(const Client& client, const json& body) {
    // The account is found through the client's last active session, so a client whose session
    // ended or was revoked cannot change names.
    const auto session = sessions.find(client.lastActiveSession);
    if (session == sessions.end() || !session->second.active) return error(401, "signed_out");
    const std::string first = body.value("first_name", std::string());
    if (first.empty()) return error(422, "form_param_missing");
    for (auto& [email, account] : accounts) {
      if (account.userId != session->second.userId) continue;
      account.firstName = first;
      // A request without a last name clears the stored one, while an empty first name was refused
      // above.
      account.lastName = body.value("last_name", std::string());
      return answer(200, {{"response", userJson(account)}, {"client", clientJson(client)}});
    }
    return error(404, "resource_not_found");
  }

  ScriptedResponse signInWithTicket(Client& client, const json& body) {
    const std::string ticket = body.value("ticket", std::string());
    // An unreadable ticket and a readable one for an unknown account get the same answer.
    const auto claims = readSignInTicket(options.signInTicketKey, ticket);
    if (!claims || !accountById(claims->userId)) return error(422, "ticket_invalid");
    if (claims->expiresAtUnixSeconds <= unixSeconds()) return error(422, "ticket_expired");
    // insert reports false when the id is already there, which makes a ticket good for one
    // sign-in. It comes after the other checks, so a refused ticket is not marked as used.
    if (!usedTickets.insert(claims->ticketId).second) return error(422, "ticket_used");
    return completeSignIn(client, claims->userId, json{{"object", "sign_in_attempt"}});
  }

  ScriptedResponse startGoogleSignIn(const RecordedRequest& request, const Client& client, const json& body) {
    if (body.value("redirect_url", std::string()) != appRedirect) return error(400, "redirect_url_invalid");
    OAuthAttempt attempt{"sia_" + randomHex(12), client.id, randomHex(16), {}, {}, 0, false};
    const std::string host = requestedHost(request);
    std::string provider = "https://" + (host.empty() ? std::string("127.0.0.1") : host) +
                           "/oauth/google/authorize?attempt=" + attempt.id + "&state=" + attempt.state +
                           "&redirect_uri=murmurquill%3A%2F%2Fauth%2F";
    oauthAttempts[attempt.id] = attempt;
    return answer(200, {{"response",
                         {{"object", "sign_in_attempt"},
                          {"id", attempt.id},
                          {"status", "needs_first_factor"},
                          {"first_factor_verification",
                           {{"strategy", "oauth_google"},
                            {"status", "unverified"},
                            {"external_verification_redirect_url", provider}}}}}});
  }

  // The provider's page in the user's browser.
  ScriptedResponse googleProviderPage(const RecordedRequest& request) {
    // The browser sends no client token, so the attempt id and its random state are what tie this
    // page to the client that began the sign-in.
    const auto found = oauthAttempts.find(queryValue(request.query, "attempt"));
    if (found == oauthAttempts.end() || found->second.finished ||
        !sameSecret(queryValue(request.query, "state"), found->second.state)) {
      return ScriptedResponse::text(400, "Unknown sign-in request\n");
    }
    OAuthAttempt& attempt = found->second;
    std::string location = std::string(appRedirect) + "?";
    // A refusal sends the user back with an error and the state, and the attempt gets no code, so
    // it cannot be finished from this answer.
    if (googleConsentRefused) {
      location += "error=access_denied&state=" + attempt.state;
    } else {
      const auto account = accounts.find(googleEmail);
      // With no account to choose, a page is shown and the attempt stays as it was; the same
      // address works once the account is set and added.
      if (googleEmail.empty() || account == accounts.end()) {
        return ScriptedResponse::text(200, "<!doctype html><title>Choose an account</title>\n", "text/html");
      }
      // The user is fixed at this moment, so a later setGoogleAccount does not change who this
      // code signs in.
      attempt.userId = account->second.userId;
      // Opening the page again before the attempt is finished makes a new code, and the earlier
      // one stops working.
      attempt.code = "oac_" + randomHex(16);
      attempt.codeExpiresAt = unixSeconds() + oauthCodeLifetimeSeconds;
      location += "code=" + attempt.code + "&state=" + attempt.state;
    }
    auto response = ScriptedResponse::text(302, "");
    response.headers.emplace_back("Location", location);
    return response;
  }

  ScriptedResponse finishGoogleSignIn(Client& client, const std::string& id, const json& body) {
    const auto found = oauthAttempts.find(id);
    if (found == oauthAttempts.end() || found->second.clientId != client.id) return error(404, "resource_not_found");
    OAuthAttempt& attempt = found->second;
    // Until the provider page has answered, attempt.code is empty and sameSecret refuses it, so a
    // body without a code cannot finish the attempt. Each of these failures gives one answer and
    // leaves the attempt open.
    if (attempt.finished || body.value("strategy", std::string()) != "oauth_google" ||
        !sameSecret(body.value("state", std::string()), attempt.state) ||
        !sameSecret(body.value("code", std::string()), attempt.code) || attempt.codeExpiresAt <= unixSeconds()) {
      return error(422, "oauth_code_invalid");
    }
    // Makes the code usable once, and also closes the provider page for this attempt. The entry
    // stays in the map.
    attempt.finished = true;
    return completeSignIn(client, attempt.userId, json{{"object", "sign_in_attempt"}, {"id", attempt.id}});
  }

  ScriptedResponse serve(const RecordedRequest& request) {
    // Held for the whole request, so requests run one after another and a handler sees no
    // half-made change. A handler that locked the mutex again would hang.
    std::lock_guard lock(mutex);
    // Scripted answers come before any routing or token check, so a test can replace the answer on
    // any path. Once the queue is empty, the path is served normally again.
    if (auto it = scripted.find({request.method, request.path}); it != scripted.end() && !it->second.empty()) {
      auto response = std::move(it->second.front());
      it->second.pop_front();
      return response;
    }
    if (request.method == "GET" && request.path == "/v1/environment") {
      return answer(200, {{"object", "environment"}, {"display_name", "MurmurQuill sign-in (stand-in)"}});
    }
    // Routed before the client check, because the user's browser has no client token.
    if (request.method == "GET" && request.path == "/oauth/google/authorize") return googleProviderPage(request);
    Client* client = clientOf(request);
    if (request.method == "GET" && request.path == "/v1/client") {
      // A known client gets its present state; without a known token, a new client is made.
      if (client) return answer(200, {{"response", clientJson(*client)}});
      Client fresh{"client_" + randomHex(12), "ctok_" + randomHex(24), {}};
      clients[fresh.id] = fresh;
      auto response = answer(200, {{"response", clientJson(fresh)}});
      // The bare token goes out in this header; the client sends it back after "Bearer ", as
      // clientOf expects.
      response.headers.emplace_back("Authorization", fresh.token);
      return response;
    }
    // From here on, each route may use *client without asking again.
    if (!client) return error(401, "client_token_invalid");
    // A request without a body is treated as an empty object, so the handlers' body.value calls
    // fall back to their defaults. Anything that is not an object is refused, since value() throws
    // on other JSON types.
    json body = json::object();
    if (!request.body.empty()) {
      body = json::parse(request.body, nullptr, false);
      if (!body.is_object()) return error(400, "invalid_body");
    }
    if (request.method == "POST" && request.path == "/v1/client/sign_ins") {
      const std::string strategy = body.value("strategy", std::string("password"));
      if (strategy == "ticket") return signInWithTicket(*client, body);
      if (strategy == "oauth_google") return startGoogleSignIn(request, *client, body);
      if (strategy == "identifier") {
        // The first step of an e-mail-first page: is there an account for this address?
        if (!accounts.count(lower(body.value("identifier", std::string())))) {
          return error(422, "form_identifier_not_found");
        }
        // Nothing is stored and the answer has no attempt id: this step merely tells that the
        // account exists, and the client then posts again with a real strategy.
        return answer(200, {{"response", {{"object", "sign_in_attempt"}, {"status", "needs_first_factor"}}},
                            {"client", clientJson(*client)}});
      }
      if (strategy == "email_code" || strategy == "reset_password_email_code") {
        return beginFirstFactor(*client, body, strategy);
      }
      if (strategy != "password") return error(422, "strategy_not_allowed");
      const auto identifier = body.value("identifier", std::string());
      const auto password = body.value("password", std::string());
      const auto account = accounts.find(lower(identifier));
      if (account == accounts.end()) return error(422, "form_identifier_not_found");
      // The sizes are compared first, because the comparison reads password.size() bytes from both
      // strings.
      if (account->second.password.size() != password.size() ||
          CRYPTO_memcmp(account->second.password.data(), password.data(), password.size()) != 0) {
        return error(422, "form_password_incorrect");
      }
      if (account->second.secondFactor) return askSecondFactor(*client, account->second);
      return completeSignIn(*client, account->second.userId, json{{"object", "sign_in_attempt"}});
    }
    if (request.method == "POST" && request.path == "/v1/client/sign_ups") return beginSignUp(*client, body);
    if (request.method == "PATCH" && request.path == "/v1/me") return updateNames(*client, body);
    constexpr std::string_view signUpPrefix = "/v1/client/sign_ups/";
    constexpr std::string_view verification = "/attempt_verification";
    if (request.method == "POST" && request.path.starts_with(signUpPrefix) && request.path.ends_with(verification)) {
      // Cuts out the id between prefix and suffix. For
      // "/v1/client/sign_ups/sua_ab/attempt_verification", 47 characters less 20 and 21 leave 6,
      // which is "sua_ab".
      return verifySignUp(
          *client,
          request.path.substr(signUpPrefix.size(), request.path.size() - signUpPrefix.size() - verification.size()),
          body);
    }
    constexpr std::string_view signInPrefix = "/v1/client/sign_ins/";
    if (request.method == "POST" && request.path.starts_with(signInPrefix) &&
        request.path.ends_with("/attempt_first_factor")) {
      const std::string id =
          request.path.substr(signInPrefix.size(), request.path.size() - signInPrefix.size() -
                                                       std::string_view("/attempt_first_factor").size());
      // E-mailed codes and Google attempts share this path, and both kinds of id begin with
      // "sia_", so the map that holds the id decides. An id found in neither gets 404 from
      // finishGoogleSignIn.
      if (firstFactors.count(id)) return verifyFirstFactor(*client, id, body);
      return finishGoogleSignIn(*client, id, body);
    }
    // Gives the attempt id when the request is a POST to this action, and nullopt otherwise, so
    // the routes below can be tried in turn.
    const auto signInAction = [&](std::string_view action) -> std::optional<std::string> {
      if (request.method != "POST" || !request.path.starts_with(signInPrefix) || !request.path.ends_with(action)) {
        return std::nullopt;
      }
      return request.path.substr(signInPrefix.size(), request.path.size() - signInPrefix.size() - action.size());
    };
    if (auto id = signInAction("/reset_password")) return resetPassword(*client, *id, body);
    if (auto id = signInAction("/prepare_first_factor")) return resendCode(*client, firstFactors, *id, "sign-in");
    constexpr std::string_view secondFactor = "/attempt_second_factor";
    if (request.method == "POST" && request.path.starts_with(signInPrefix) && request.path.ends_with(secondFactor)) {
      return verifySecondFactor(
          *client,
          request.path.substr(signInPrefix.size(), request.path.size() - signInPrefix.size() - secondFactor.size()),
          body);
    }
    constexpr std::string_view prefix = "/v1/client/sessions/";
    if (request.method == "POST" && request.path.starts_with(prefix)) {
      // "sess_ab/tokens/api" splits at the first slash into the id "sess_ab" and the action
      // "tokens/api". Without a slash the action is empty and the request ends in the 404 at the
      // bottom.
      const std::string rest = request.path.substr(prefix.size());
      const auto slash = rest.find('/');
      const std::string id = rest.substr(0, slash);
      const std::string action = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
      auto session = sessions.find(id);
      if (session == sessions.end() || session->second.clientId != client->id) return error(404, "resource_not_found");
      if (action == "tokens") {
        if (!session->second.active) return error(401, "session_ended");
        const auto generation = ++session->second.generation;
        const std::int64_t now = unixSeconds();
        const std::string header = base64Url(json{{"alg", "HS256"}, {"typ", "JWT"}}.dump());
        // The token lives 60 seconds. "gen" grows with each token of the session, so two made
        // within the same second still differ.
        const std::string payload = base64Url(json{
            {"sub", session->second.userId},
            {"sid", session->second.id},
            {"gen", generation},
            {"iss", options.issuer},
            {"iat", now},
            {"exp", now + 60}}.dump());
        // The signature covers the encoded texts with the dot between them, the same bytes
        // verifyToken takes from the token.
        const std::string token = header + "." + payload + "." + sign(header + "." + payload);
        return answer(200, {{"object", "token"}, {"jwt", token}, {"generation", generation}});
      }
      if (action.starts_with("tokens/")) {
        // The 7 characters of "tokens/" are dropped to get the template's name. An unknown
        // template gives 404 even when the session has ended, because it is checked first.
        const auto found = options.templates.find(action.substr(7));
        if (found == options.templates.end()) return error(404, "template_not_found");
        if (!session->second.active) return error(401, "session_ended");
        return answer(200, {{"object", "token"}, {"jwt", businessToken(request, session->second, found->second)}});
      }
      if (action == "end") {
        // The client keeps this id as its last active session, but the client object in the answer
        // already reports null for it.
        session->second.active = false;
        return answer(200, {{"response", {{"object", "session"}, {"id", id}, {"status", "ended"}}},
                            {"client", clientJson(*client)}});
      }
    }
    return error(404, "resource_not_found");
  }
};

std::string SignInServiceStandin::Impl::businessToken(const RecordedRequest& request, const Session& session,
                                                      const Options::TokenTemplate& tokenTemplate) const {
  const std::int64_t now = unixSeconds();
  const std::string host = requestedHost(request);
  json header = {{"alg", "RS256"}, {"typ", "JWT"}, {"kid", "standin-business"}};
  json claims = {{"iss", host.empty() ? options.issuer : "https://" + host},
                 {"aud", tokenTemplate.audience},
                 {"sub", session.userId},
                 {"jti", "jti_" + randomHex(12)},
                 {"token_use", tokenTemplate.tokenUse},
                 {"claims_version", 1},
                 {"iat", now},
                 {"nbf", now},
                 {"exp", now + tokenTemplate.lifetimeSeconds}};
  // The patches come after the defaults and before signing, so a changed or missing claim still
  // carries a matching signature, and a checker's claim rules can be tested on their own.
  applyPatch(header, adjustment.header);
  applyPatch(claims, adjustment.claims);
  const std::string signedPart = base64Url(header.dump()) + "." + base64Url(claims.dump());
  // The other key gives a well-formed signature of the same kind that does not match the published
  // public key, while the header still names the usual "kid".
  const RsaKey& key = adjustment.badSignature ? otherKey : businessKey;
  return signedPart + "." + base64Url(key.sign(signedPart));
}

SignInServiceStandin::SignInServiceStandin() : SignInServiceStandin(Options{}) {}

SignInServiceStandin::SignInServiceStandin(Options options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  // A caller that shares tickets with another program passes its key; otherwise a new one is made,
  // which signInTicketKey() hands out. A malformed key throws before the server is created.
  if (impl_->options.signInTicketKey.empty()) impl_->options.signInTicketKey = newSignInTicketKey();
  if (!isSignInTicketKey(impl_->options.signInTicketKey)) throw std::invalid_argument("bad sign-in ticket key");
  LoopbackHttpServer::Options serverOptions;
  serverOptions.authority = impl_->options.authority;
  serverOptions.hostNames = impl_->options.hostNames;
  impl_->server = std::make_unique<LoopbackHttpServer>(serverOptions);
  // Impl owns the server and the server owns this handler, so a shared pointer captured here would
  // form a ring that is never freed. lock() keeps Impl alive while a request runs, and once Impl
  // is gone the connection is dropped.
  std::weak_ptr<Impl> weak = impl_;
  impl_->server->setFallback([weak](const RecordedRequest& request) {
    auto impl = weak.lock();
    return impl ? impl->serve(request) : ScriptedResponse::dropConnection();
  });
}

// Stopped while impl_ still holds the state the handler works on, before the members are released.
SignInServiceStandin::~SignInServiceStandin() { impl_->server->stop(); }

LoopbackHttpServer& SignInServiceStandin::server() { return *impl_->server; }

std::vector<RecordedRequest> SignInServiceStandin::requests() const { return impl_->server->requests(); }

std::string SignInServiceStandin::addAccount(const std::string& email, const std::string& password,
                                             const std::string& firstName, const std::string& lastName) {
  Account account{userIdFor(email), email, password, firstName, lastName, unixSeconds() * 1000};
  std::lock_guard lock(impl_->mutex);
  // Adding an address again replaces the account: same user id, new password and names, and the
  // second factor off until requireSecondFactor is called again.
  impl_->accounts[lower(email)] = account;
  return account.userId;
}

void SignInServiceStandin::requireSecondFactor(const std::string& email) {
  std::lock_guard lock(impl_->mutex);
  // An address without an account is ignored, so addAccount has to come first.
  if (auto it = impl_->accounts.find(lower(email)); it != impl_->accounts.end()) it->second.secondFactor = true;
}

std::optional<std::string> SignInServiceStandin::lastEmailedCode(const std::string& email) const {
  std::lock_guard lock(impl_->mutex);
  if (auto it = impl_->lastCodes.find(lower(email)); it != impl_->lastCodes.end()) return it->second;
  return std::nullopt;
}

void SignInServiceStandin::revokeSession(const std::string& sessionId) {
  std::lock_guard lock(impl_->mutex);
  // Has the effect of the client's own "end" action: the next token request gets 401
  // session_ended. An unknown id is ignored.
  if (auto it = impl_->sessions.find(sessionId); it != impl_->sessions.end()) it->second.active = false;
}

std::vector<std::string> SignInServiceStandin::activeSessions() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> out;
  // Sorted by session id, which is random, so the order says nothing about which session came
  // first.
  for (const auto& [id, session] : impl_->sessions) {
    if (session.active) out.push_back(id);
  }
  return out;
}

void SignInServiceStandin::answerNextOn(std::string method, std::string path, ScriptedResponse response) {
  std::lock_guard lock(impl_->mutex);
  // `path` is compared with the request's path, without the query. Calling this twice for one path
  // sets the answers of the next two requests, in that order.
  impl_->scripted[{std::move(method), std::move(path)}].push_back(std::move(response));
}

std::optional<std::string> SignInServiceStandin::verifyToken(std::string_view token) const {
  // Checks the signature and returns the decoded payload; the expiry time and the session's state
  // are left to the caller. It takes no lock, since the signing key does not change after
  // construction.
  const auto first = token.find('.');
  // When there is no first dot, its npos is passed on; adding 1 to it would wrap to 0 and search
  // from the start again.
  const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string expected = impl_->sign(token.substr(0, second));
  const std::string_view signature = token.substr(second + 1);
  if (signature.size() != expected.size() || CRYPTO_memcmp(signature.data(), expected.data(), expected.size()) != 0) {
    return std::nullopt;
  }
  // In "aa.bb.cc" the dots are at 2 and 5, so this takes two characters from position 3, "bb".
  return fromBase64Url(token.substr(first + 1, second - first - 1));
}

void SignInServiceStandin::adjustBusinessTokens(BusinessTokenAdjustment adjustment) {
  std::lock_guard lock(impl_->mutex);
  // Replaces the whole adjustment, not single parts of it, and applies to business tokens made
  // from now on.
  impl_->adjustment = std::move(adjustment);
}

std::string SignInServiceStandin::signInTicketKey() const { return impl_->options.signInTicketKey; }

void SignInServiceStandin::setGoogleAccount(std::string email) {
  std::lock_guard lock(impl_->mutex);
  // The account need not exist yet, because it is looked up when the provider page is opened.
  impl_->googleEmail = lower(std::move(email));
}

void SignInServiceStandin::setGoogleConsentRefused(bool refused) {
  std::lock_guard lock(impl_->mutex);
  impl_->googleConsentRefused = refused;
}

std::string SignInServiceStandin::businessTokenPublicKeyPem() const { return impl_->businessKey.publicPem(); }

}  // namespace murmurquill::standins
