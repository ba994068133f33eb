/*
 * Sends account operations as named calls over a bridge to a page and turns the JSON replies into
 * typed results. Operations build parameters, go through Impl::call, or callWithSecret when a
 * password or code is sent, and hand the reply to a map function; the sign-in, restore and route
 * mappings share readAccountReply. The token methods read their replies themselves under a
 * ReplyTokenWipe and may notify the invalidation observers. A failed bridge call becomes an absent
 * reply, whereas a field of the wrong type raises the JSON library's error, which the account
 * operations let through and the token methods handle.
 */
#include "Services/Authentication/ClerkJsAuthenticationService.h"

#include "Services/Authentication/SecretJson.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "platform/core/ExceptionReason.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <array>
#include <string_view>
#include <utility>

namespace murmurquill {
namespace {

using nlohmann::json;

// Overwrites the characters of every string value in `value` that may carry a secret.
void wipeJsonText(json& value, std::string_view key) noexcept {
  // Runs from a destructor, so it tests the shape at each step instead of using calls that throw:
  // a reply that is no object, lacks the key or holds something other than a string is left alone.
  if (!value.is_object()) return;
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return;
  wipeJsonSecrets(*it);
}

// Looks a key up in an object reply. A reply that is not an object fails with the JSON library's
// type error, as does a present key of another type than asked for.
const json* findKey(const json& reply, std::string_view key) {
  // Calling at() with a key on anything but an object throws, so the find below runs only on
  // objects.
  if (!reply.is_object()) (void)reply.at(std::string(key));  // throws the library's type error
  const auto it = reply.find(key);
  return it == reply.end() ? nullptr : &*it;
}

// The fallback stands in for an absent key only. A key that is present with null or a number
// throws instead, so a malformed reply is not mistaken for one that left the field out.
std::string readText(const json& reply, std::string_view key, std::string_view fallback = {}) {
  const json* value = findKey(reply, key);
  if (value == nullptr) return std::string(fallback);
  return value->get<std::string>();
}

// An absent flag reads as false; a present value that is not a boolean, such as 1 or "true",
// throws.
bool readBool(const json& reply, std::string_view key) {
  const json* value = findKey(reply, key);
  if (value == nullptr) return false;
  return value->get<bool>();
}

// Lets an absent field, which readText gives as an empty string, become an absent optional in the
// results.
std::optional<std::string> nonEmpty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// The position of a text is the number of its AuthenticationFailure, so the order must follow that
// enumeration from 0 to 22. These are the page's camelCase names, not the snake_case texts of
// authenticationFailureText.
constexpr std::array<std::string_view, 23> kFailureTexts = {
    "requiredFields",
    "invalidEmail",
    "weakPassword",
    "passwordTooShort",
    "passwordTooLong",
    "passwordMissingUppercase",
    "passwordMissingLowercase",
    "passwordMissingNumber",
    "passwordMissingSpecialCharacter",
    "passwordCompromised",
    "passwordMatchesIdentifier",
    "accountAlreadyExists",
    "unsupportedRequirements",
    "invalidCredentials",
    "incorrectVerificationCode",
    "expiredVerificationCode",
    "rateLimited",
    "authorizationCancelled",
    "network",
    "configuration",
    "sessionToken",
    "provider",
    "sessionExpired",
};

// The index found becomes the enumeration value by a cast: "network" stands at index 18 and gives
// AuthenticationFailure::network. An absent "failure" and a text not in the table both end as
// provider.
AuthenticationFailure readFailure(const json& reply) {
  const std::string text = readText(reply, "failure", "provider");
  for (std::size_t i = 0; i < kFailureTexts.size(); ++i) {
    if (kFailureTexts[i] == text) return static_cast<AuthenticationFailure>(i);
  }
  return AuthenticationFailure::provider;
}

// Gives no profile when the object is missing or has no user id, and the callers treat that as a
// failed reply. Other absent texts stay empty, but a field of the wrong type throws and ends the
// whole reading.
std::optional<AccountProfile> readProfile(const json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const auto it = reply.find("profile");
  if (it == reply.end() || !it->is_object()) return std::nullopt;
  const json& object = *it;
  AccountProfile profile;
  profile.userId = readText(object, "userId");
  if (profile.userId.empty()) return std::nullopt;
  profile.displayName = readText(object, "displayName");
  profile.email = readText(object, "email");
  profile.firstName = readText(object, "firstName");
  profile.lastName = readText(object, "lastName");
  profile.imageUrl = readText(object, "imageUrl");
  if (const auto created = object.find("createdAtUnixMilliseconds"); created != object.end()) {
    // The unsigned test must come first, because the library's is_number_integer is true for
    // unsigned numbers as well and would send a value too large for the signed type into the plain
    // conversion. Negative times take the second branch; a fraction or a text leaves the field
    // unset.
    if (created->is_number_unsigned()) {
      // An unsigned count beyond the signed range cannot be a real date; keep it out rather than wrap.
      const auto value = created->get<std::uint64_t>();
      if (value <= static_cast<std::uint64_t>(INT64_MAX))
        profile.createdAtUnixMilliseconds = static_cast<std::int64_t>(value);
    } else if (created->is_number_integer()) {
      profile.createdAtUnixMilliseconds = created->get<std::int64_t>();
    }
  }
  // Only the exact text "beta" selects that channel; an absent, empty or unknown one falls back to
  // "stable".
  profile.updateChannel = readText(object, "updateChannel") == "beta" ? "beta" : "stable";
  if (const auto accounts = object.find("connectedAccounts"); accounts != object.end() && accounts->is_array()) {
    for (const json& element : *accounts) {
      // An element that is no object is skipped and the others are kept, whereas a wrongly typed
      // field inside an object still throws.
      if (!element.is_object()) continue;
      profile.connectedAccounts.push_back(
          ConnectedAccount{readText(element, "provider"), readText(element, "email"), readBool(element, "isVerified")});
    }
  }
  return profile;
}

constexpr std::size_t kMaskedDestinationLimit = 256;

// Returns nothing for a strategy outside the four known ones. The callers turn that into
// unsupported requirements, so the user is not asked for a factor this code cannot name.
std::optional<SecondFactorChallenge> readSecondFactor(const json& reply) {
  const std::string strategy = readText(reply, "strategy");
  SecondFactorChallenge challenge;
  if (strategy == "email_code") {
    challenge.strategy = SecondFactorStrategy::emailCode;
  } else if (strategy == "phone_code") {
    challenge.strategy = SecondFactorStrategy::phoneCode;
  } else if (strategy == "totp") {
    challenge.strategy = SecondFactorStrategy::totp;
  } else if (strategy == "backup_code") {
    challenge.strategy = SecondFactorStrategy::backupCode;
  } else {
    return std::nullopt;
  }
  std::string destination = readText(reply, "maskedDestination");
  // The length is counted in bytes: 256 still passes, while 257 rejects the whole challenge rather
  // than cutting the text short.
  if (destination.size() > kMaskedDestinationLimit) return std::nullopt;
  challenge.maskedDestination = nonEmpty(std::move(destination));
  return challenge;
}

// How each account result takes the two outcomes every account reply shares: a failure named by
// its code, and a signed-in account.
void setFailed(SignInResult& result, AuthenticationFailure failure) {
  // SignInStatus is coarser than the failure codes, so several of them fold together: an invalid
  // email counts as invalid credentials, and codes without a case here, such as rateLimited,
  // become the general failed status.
  switch (failure) {
    case AuthenticationFailure::invalidEmail:
    case AuthenticationFailure::invalidCredentials:
      result.status = SignInStatus::invalidCredentials;
      break;
    case AuthenticationFailure::unsupportedRequirements:
      result.status = SignInStatus::unsupportedRequirements;
      break;
    case AuthenticationFailure::authorizationCancelled:
      result.status = SignInStatus::authorizationCancelled;
      break;
    case AuthenticationFailure::network:
      result.status = SignInStatus::network;
      break;
    case AuthenticationFailure::configuration:
      result.status = SignInStatus::configuration;
      break;
    case AuthenticationFailure::sessionToken:
      result.status = SignInStatus::sessionToken;
      break;
    default:
      result.status = SignInStatus::failed;
      break;
  }
}

// Restoring keeps only configuration and network apart; any other code, provider included, ends as
// failed.
void setFailed(RestoreSessionResult& result, AuthenticationFailure failure) {
  switch (failure) {
    case AuthenticationFailure::configuration:
      result.status = RestoreSessionStatus::configuration;
      break;
    case AuthenticationFailure::network:
      result.status = RestoreSessionStatus::network;
      break;
    default:
      result.status = RestoreSessionStatus::failed;
      break;
  }
}

// Interactive results keep the exact failure code beside the status, so the detail that
// SignInResult folds away, such as passwordTooShort, still reaches the caller.
void setFailed(InteractiveAuthenticationResult& result, AuthenticationFailure failure) {
  result.status = InteractiveAuthenticationStatus::failed;
  result.failure = failure;
}

void setFailed(EmailAuthRouteResult& result, AuthenticationFailure failure) {
  result.route = EmailAuthRoute::failed;
  result.failure = failure;
}

void setSignedIn(SignInResult& result, AccountProfile profile, const json& reply) {
  result.status = SignInStatus::signedIn;
  // The id is copied out before the profile is moved from on the next line; the other way round it
  // would read a moved-from string. The sibling overloads keep the same order.
  result.userId = profile.userId;
  result.profile = std::move(profile);
  result.sessionId = nonEmpty(readText(reply, "sessionId"));
}

void setSignedIn(RestoreSessionResult& result, AccountProfile profile, const json&) {
  result.status = RestoreSessionStatus::signedIn;
  result.userId = profile.userId;
  result.profile = std::move(profile);
}

void setSignedIn(InteractiveAuthenticationResult& result, AccountProfile profile, const json& reply) {
  result.status = InteractiveAuthenticationStatus::signedIn;
  result.userId = profile.userId;
  result.profile = std::move(profile);
  result.sessionId = nonEmpty(readText(reply, "sessionId"));
}

void setSignedIn(EmailAuthRouteResult& result, AccountProfile profile, const json&) {
  result.route = EmailAuthRoute::signedIn;
  result.userId = profile.userId;
  result.profile = std::move(profile);
}

// Reads the page's reply to an account operation. Every such reply is read alike: no reply is a
// network failure; "signedIn" carries the account's profile, and a missing or unusable one is a
// provider failure; a status the operation does not know is a failure named by "failure". The
// statuses of the operation's own (a code sent, a route found) are read first by
// `readOwn(status, reply, result)`, which says whether it took the status.
template <class Result, class ReadOwn>
Result readAccountReply(const std::optional<json>& reply, ReadOwn readOwn) {
  Result result;
  if (!reply) {
    setFailed(result, AuthenticationFailure::network);
    return result;
  }
  // A reply without "status" reads as an empty text, which matches no known status and so ends in
  // the failure branch, as provider if "failure" is absent too.
  const std::string status = readText(*reply, "status");
  // The operation's own reader goes first so that it can also claim "failed" and take more from
  // the reply than the shared failure code. When it returns true the result is final, so it must
  // have filled in everything by then.
  if (readOwn(status, *reply, result)) return result;
  if (status != "signedIn") {
    setFailed(result, readFailure(*reply));
    return result;
  }
  if (std::optional<AccountProfile> profile = readProfile(*reply)) {
    setSignedIn(result, std::move(*profile), *reply);
  } else {
    setFailed(result, AuthenticationFailure::provider);
  }
  return result;
}

// The browser flag marks the one sign-in whose reply also tells whether the desktop side was
// committed; the password and Google sign-ins pass false and leave that field at its default.
SignInResult mapSignIn(const std::optional<json>& reply, bool browser) {
  SignInResult result =
      readAccountReply<SignInResult>(reply, [](const std::string& status, const json& body, SignInResult& own) {
        // "missingSession" is not in the failure table, so without this branch it would be read as
        // provider and end as plain failed, losing the user id.
        if (status == "failed" && readText(body, "failure") == "missingSession") {
          own.status = SignInStatus::missingSession;
          own.userId = nonEmpty(readText(body, "userId"));
          return true;
        }
        if (status == "needsSecondFactor") {
          // The challenge is read before the status is chosen, because a second factor that cannot
          // be read turns the result into unsupported requirements.
          own.secondFactor = readSecondFactor(body);
          own.status = own.secondFactor ? SignInStatus::needsSecondFactor : SignInStatus::unsupportedRequirements;
          return true;
        }
        return false;
      });
  // A signedIn status can only come from a reply that was present, so the dereference below is
  // valid. A "desktopCommitted" that is absent counts as false.
  if (browser && result.status == SignInStatus::signedIn)
    result.desktopCommitted = readBool(*reply, "desktopCommitted");
  return result;
}

// Serves the sign-up, code, second-factor and password steps alike, so it accepts any of their
// statuses whichever step was called. "signedIn" and unknown statuses return false and go on to
// the shared reading.
InteractiveAuthenticationResult mapInteractive(const std::optional<json>& reply) {
  return readAccountReply<InteractiveAuthenticationResult>(
      reply, [](const std::string& status, const json& body, InteractiveAuthenticationResult& own) {
        if (status == "emailCodeSent") {
          own.status = InteractiveAuthenticationStatus::emailCodeSent;
        } else if (status == "needsNewPassword") {
          own.status = InteractiveAuthenticationStatus::needsNewPassword;
        } else if (status == "needsSecondFactor") {
          own.secondFactor = readSecondFactor(body);
          if (own.secondFactor) {
            own.status = InteractiveAuthenticationStatus::needsSecondFactor;
          } else {
            setFailed(own, AuthenticationFailure::unsupportedRequirements);
          }
        } else if (status == "failed") {
          // A sign-up can fail after the account was created; the caller still learns its id.
          setFailed(own, readFailure(body));
          own.createdUserId = nonEmpty(readText(body, "createdUserId"));
        } else {
          return false;
        }
        return true;
      });
}

// Having no stored session is an outcome of its own here, not a failure, so it is taken before the
// shared code could read it as one.
RestoreSessionResult mapRestore(const std::optional<json>& reply) {
  return readAccountReply<RestoreSessionResult>(reply,
                                                [](const std::string& status, const json&, RestoreSessionResult& own) {
                                                  if (status != "noSession") return false;
                                                  own.status = RestoreSessionStatus::noSession;
                                                  return true;
                                                });
}

// The two routes tell whether the address belongs to an account. All else is left to the shared
// reading, which can also yield signedIn or failed as the route.
EmailAuthRouteResult mapRoute(const std::optional<json>& reply) {
  return readAccountReply<EmailAuthRouteResult>(reply,
                                                [](const std::string& status, const json&, EmailAuthRouteResult& own) {
                                                  if (status == "existingAccount") {
                                                    own.route = EmailAuthRoute::existingAccount;
                                                  } else if (status == "newAccount") {
                                                    own.route = EmailAuthRoute::newAccount;
                                                  } else {
                                                    return false;
                                                  }
                                                  return true;
                                                });
}

SignOutResult mapSignOut(const std::optional<json>& reply) {
  SignOutResult result;
  // Without a reply the result keeps the defaults of its type, as nothing is known about the
  // session.
  if (!reply) return result;
  const std::string status = readText(*reply, "status");
  if (status == "signedOut") {
    result.status = SignOutStatus::signedOut;
    return result;
  }
  // "authorizationBlocked" is read only when the sign-out did not go through; a signed-out reply
  // has returned above. A status that is neither known text counts as failed.
  result.status = status == "sessionStillActive" ? SignOutStatus::sessionStillActive : SignOutStatus::failed;
  result.authorizationBlocked = readBool(*reply, "authorizationBlocked");
  return result;
}

AccountProfileUpdateResult mapProfileUpdate(const std::optional<json>& reply) {
  AccountProfileUpdateResult result;
  if (!reply) {
    result.status = AccountProfileUpdateStatus::network;
    return result;
  }
  if (readText(*reply, "status") == "updated") {
    // An update the page reports as done still counts as failed when its profile is missing or has
    // no user id, so the updated status comes only with a profile.
    result.profile = readProfile(*reply);
    result.status = result.profile ? AccountProfileUpdateStatus::updated : AccountProfileUpdateStatus::failed;
    return result;
  }
  // These failure texts are specific to profile updates, so they are compared here and not through
  // readFailure: "invalidInput" and "noActiveSession" are not in its table. An absent or unknown
  // text becomes failed.
  const std::string failure = readText(*reply, "failure");
  if (failure == "invalidInput") {
    result.status = AccountProfileUpdateStatus::invalidInput;
  } else if (failure == "noActiveSession") {
    result.status = AccountProfileUpdateStatus::noActiveSession;
  } else if (failure == "network") {
    result.status = AccountProfileUpdateStatus::network;
  } else {
    result.status = AccountProfileUpdateStatus::failed;
  }
  return result;
}

// Sign-in is the default, so a purpose added to the enumeration later is sent as "signIn" until it
// gets a case here.
std::string_view purposeText(EmailCodePurpose purpose) {
  switch (purpose) {
    case EmailCodePurpose::signUp:
      return "signUp";
    case EmailCodePurpose::passwordReset:
      return "passwordReset";
    default:
      return "signIn";
  }
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return {};
  // Each started group of three bytes becomes four characters, and one more is needed for the
  // terminating zero that EVP_EncodeBlock writes. For 4 bytes this is 4 * ((4 + 2) / 3) + 1 = 9;
  // the call returns 8, and the resize then drops the zero.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(written < 0 ? 0 : static_cast<std::size_t>(written));
  return out;
}

// A token only with status "token", a non-empty text and a non-negative integer generation.
std::optional<AccessToken> readToken(const json& reply) {
  if (readText(reply, "status") != "token") return std::nullopt;
  const json* token = findKey(reply, "token");
  if (token == nullptr) return std::nullopt;
  // Takes a reference to the string inside the reply instead of a copy, so no second plain text of
  // the token is left behind for the wipe to miss. It throws if the value is not a string.
  const auto& text = token->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  const json* generation = findKey(reply, "generation");
  if (generation == nullptr) return std::nullopt;
  std::uint64_t value = 0;
  // JSON numbers may be held as signed or unsigned, so both are accepted: a signed 7 gives 7,
  // while -1 or 7.5 rejects the whole token.
  if (generation->is_number_unsigned()) {
    value = generation->get<std::uint64_t>();
  } else if (generation->is_number_integer() && generation->get<std::int64_t>() >= 0) {
    value = static_cast<std::uint64_t>(generation->get<std::int64_t>());
  } else {
    return std::nullopt;
  }
  return AccessToken{SensitiveString(std::string_view(text)), value};
}

// Token texts in a reply are wiped once read, so the only live copy is the SensitiveString: on
// every way out of the reading, a thrown type error included.
class ReplyTokenWipe {
 public:
  // Holds a reference, so the guard must be declared after the reply it wipes; locals are
  // destroyed in reverse order, and the reply is then still alive when the destructor runs.
  explicit ReplyTokenWipe(std::optional<json>& reply) : reply_(reply) {}
  ~ReplyTokenWipe() {
    if (reply_) wipeJsonText(*reply_, "token");
  }
  ReplyTokenWipe(const ReplyTokenWipe&) = delete;
  ReplyTokenWipe& operator=(const ReplyTokenWipe&) = delete;

 private:
  std::optional<json>& reply_;
};

// Whether a reply to a rejected token may carry a fresh token.
enum class RefreshedToken : bool { ignored, read };

}  // namespace

struct ClerkJsAuthenticationService::Impl {
  explicit Impl(IClerkJsBridge& b) : bridge(b) {}

  // Bridge failures of any kind count as no reply.
  std::optional<json> call(std::string_view method, const json& params, std::stop_token stop) {
    try {
      std::optional<json> reply = bridge.call(method, params, std::move(stop));
      // The library marks the result of a failed non-throwing parse as discarded; treating it as
      // no reply keeps it out of the readers, which would otherwise throw on it.
      if (reply && reply->is_discarded()) reply.reset();
      return reply;
    } catch (...) {
      // Records the method and the kind of exception but not the parameters, which may hold a
      // password or a code.
      writeRecordingDiagnostic("stage=authentication_bridge_call_failed method=", method,
                               " reason=", platform::currentExceptionKind());
      return std::nullopt;
    }
  }

  // Calls and then wipes the parameters, before the reply is read. The secret is written straight
  // into the parameters' own string, so no temporary copy of it is freed unwiped.
  std::optional<json> callWithSecret(std::string_view method, json params, std::string_view secretKey,
                                     const SensitiveString& secret, std::stop_token stop) {
    // The guard exists before the secret enters the parameters, so the secret's whole stay there
    // falls within the guard's lifetime. The parameters are this function's own, taken by value,
    // and no caller keeps a filled copy.
    const JsonWipeGuard wipe(params);
    params[std::string(secretKey)] = std::string();
    params[std::string(secretKey)].get_ref<std::string&>().assign(secret.view());
    return call(method, params, std::move(stop));
  }

  void notifyInvalidated() { observers.notify(&IAuthenticationInvalidationObserver::onAuthenticationInvalidated); }

  // One call about a token the backend rejected. Never throws: any failure, a malformed reply
  // included, is the result's unknown outcome.
  RejectedTokenResult rejectedTokenCall(std::string_view method, std::uint64_t generation, RefreshedToken refreshed) {
    RejectedTokenResult result;
    try {
      // A default stop token can never be asked to stop, so the caller has no way to cancel this
      // call.
      std::optional<json> reply = call(method, json{{"generation", generation}}, std::stop_token{});
      if (!reply) return result;
      const ReplyTokenWipe wipe(reply);
      // A reply that holds no usable token falls through to the status texts below. With
      // RefreshedToken::ignored even a valid token is passed over, and since its status "token"
      // matches neither text, the outcome stays unknown.
      if (refreshed == RefreshedToken::read) {
        if (auto token = readToken(*reply)) {
          result.status = RejectedTokenStatus::refreshed;
          result.token = std::move(token);
          return result;
        }
      }
      const std::string status = readText(*reply, "status");
      if (status == "signedOut") {
        // Tells the observers that the session is gone before the caller receives its result. The
        // "sessionActive" branch leaves them alone.
        notifyInvalidated();
        result.status = RejectedTokenStatus::signedOut;
      } else if (status == "sessionActive") {
        result.status = RejectedTokenStatus::sessionActive;
      }
    } catch (...) {
      writeRecordingDiagnostic("stage=authentication_rejected_token_failed reason=", platform::currentExceptionKind());
      // Starts over from a default result, so that nothing set before the exception reaches the
      // caller.
      result = RejectedTokenResult{};
    }
    return result;
  }

  // Held by reference and not owned: the bridge must outlive the service.
  IClerkJsBridge& bridge;
  ObserverList<IAuthenticationInvalidationObserver> observers;
};

ClerkJsAuthenticationService::ClerkJsAuthenticationService(IClerkJsBridge& bridge)
    : impl_(std::make_unique<Impl>(bridge)) {}

// Closes the observer list while the implementation still exists; the members are destroyed only
// after this body has run.
ClerkJsAuthenticationService::~ClerkJsAuthenticationService() { impl_->observers.close(); }

ObserverConnection ClerkJsAuthenticationService::addInvalidationObserver(
    std::weak_ptr<IAuthenticationInvalidationObserver> observer) {
  return impl_->observers.add(observer);
}

SignInResult ClerkJsAuthenticationService::signInWithBrowser(std::stop_token stop) {
  // These methods have nothing to send, so nullptr becomes a JSON null as the parameters. The true
  // asks the mapping for the desktop commit flag.
  return mapSignIn(impl_->call("signInWithBrowser", nullptr, std::move(stop)), true);
}

RestoreSessionResult ClerkJsAuthenticationService::restoreSession(std::stop_token stop) {
  return mapRestore(impl_->call("restoreSession", nullptr, std::move(stop)));
}

SignInResult ClerkJsAuthenticationService::signInWithPassword(SignInCredentials credentials, std::stop_token stop) {
  json params = {{"email", std::move(credentials.email)}};
  auto reply =
      impl_->callWithSecret("signInWithPassword", std::move(params), "password", credentials.password, std::move(stop));
  // The password is wiped as soon as the call is over and before the reply is mapped, since
  // mapping a malformed reply can throw and would skip a later wipe. The other methods that send a
  // secret keep this order.
  credentials.password.wipe();
  return mapSignIn(reply, false);
}

SignInResult ClerkJsAuthenticationService::signInWithGoogle(std::stop_token stop) {
  return mapSignIn(impl_->call("signInWithGoogle", nullptr, std::move(stop)), false);
}

EmailAuthRouteResult ClerkJsAuthenticationService::resolveEmailAuthRoute(std::string email, std::stop_token stop) {
  return mapRoute(impl_->call("resolveEmailAuthRoute", json{{"email", std::move(email)}}, std::move(stop)));
}

InteractiveAuthenticationResult ClerkJsAuthenticationService::signUpWithEmail(SignUpRequest request,
                                                                              std::stop_token stop) {
  // Moves only the email and the name out of the request; the password stays behind for
  // callWithSecret to write into the parameters.
  json params = {{"email", std::move(request.email)}, {"fullName", std::move(request.fullName)}};
  auto reply =
      impl_->callWithSecret("signUpWithEmail", std::move(params), "password", request.password, std::move(stop));
  request.password.wipe();
  return mapInteractive(reply);
}

InteractiveAuthenticationResult ClerkJsAuthenticationService::beginEmailCodeSignIn(std::string email,
                                                                                   std::stop_token stop) {
  return mapInteractive(impl_->call("beginEmailCodeSignIn", json{{"email", std::move(email)}}, std::move(stop)));
}

InteractiveAuthenticationResult ClerkJsAuthenticationService::beginPasswordReset(std::string email,
                                                                                 std::stop_token stop) {
  return mapInteractive(impl_->call("beginPasswordReset", json{{"email", std::move(email)}}, std::move(stop)));
}

InteractiveAuthenticationResult ClerkJsAuthenticationService::verifyEmailCode(EmailCodePurpose purpose,
                                                                              SensitiveString code,
                                                                              std::stop_token stop) {
  // Only the purpose goes in here; the code is added by callWithSecret, so it does not pass
  // through an initialiser list that would copy it.
  json params = {{"purpose", purposeText(purpose)}};
  auto reply = impl_->callWithSecret("verifyEmailCode", std::move(params), "code", code, std::move(stop));
  code.wipe();
  return mapInteractive(reply);
}

InteractiveAuthenticationResult ClerkJsAuthenticationService::resendEmailCode(EmailCodePurpose purpose,
                                                                              std::stop_token stop) {
  return mapInteractive(impl_->call("resendEmailCode", json{{"purpose", purposeText(purpose)}}, std::move(stop)));
}

InteractiveAuthenticationResult ClerkJsAuthenticationService::verifySecondFactor(SensitiveString code,
                                                                                 std::stop_token stop) {
  // Starts from an empty object, to which callWithSecret adds the code as the only key.
  auto reply = impl_->callWithSecret("verifySecondFactor", json::object(), "code", code, std::move(stop));
  code.wipe();
  return mapInteractive(reply);
}

InteractiveAuthenticationResult ClerkJsAuthenticationService::setNewPassword(SensitiveString password,
                                                                             std::stop_token stop) {
  auto reply = impl_->callWithSecret("setNewPassword", json::object(), "password", password, std::move(stop));
  password.wipe();
  return mapInteractive(reply);
}

// The reply is dropped, so the caller cannot tell whether the page gave up the flow.
void ClerkJsAuthenticationService::abandonFlow(std::stop_token stop) {
  try {
    (void)impl_->call("abandonFlow", nullptr, std::move(stop));
  } catch (...) {
    // Abandoning is best effort: the flow left behind is replaced by the next one the page starts.
  }
}

SignOutResult ClerkJsAuthenticationService::signOut(std::stop_token stop) {
  return mapSignOut(impl_->call("signOut", nullptr, std::move(stop)));
}

AccountProfileUpdateResult ClerkJsAuthenticationService::updateProfile(AccountProfileUpdate update,
                                                                       std::stop_token stop) {
  json params = {{"firstName", std::move(update.firstName)}, {"lastName", std::move(update.lastName)}};
  // The "image" key is present only when the update carries an image. Its bytes go as base64
  // because JSON text cannot hold raw binary.
  if (update.image)
    params["image"] = {{"mimeType", std::move(update.image->mimeType)}, {"base64", base64(update.image->bytes)}};
  return mapProfileUpdate(impl_->call("updateProfile", params, std::move(stop)));
}

void ClerkJsAuthenticationService::discardSession(std::string sessionId, std::stop_token stop) {
  try {
    (void)impl_->call("discardSession", json{{"sessionId", std::move(sessionId)}}, std::move(stop));
  } catch (...) {
    // Discarding is best effort: a session the page cannot discard now ends when it expires.
  }
}

// Yields a token, an empty result or an AccessTokenNetworkError, and notifies the observers when
// the page says the user is signed out. The call gets a default stop token, so it cannot be
// cancelled from here.
std::optional<AccessToken> ClerkJsAuthenticationService::getToken() {
  std::optional<json> reply = impl_->call("getToken", nullptr, std::stop_token{});
  if (!reply) return std::nullopt;
  const ReplyTokenWipe wipe(reply);
  // Backend clients know only the token provider's own errors: a reply of the wrong shape is a
  // failed exchange with the page, like no reply at all.
  bool signedOut = false;
  std::optional<AccessToken> token;
  try {
    signedOut = readText(*reply, "status") == "signedOut";
    // A signed-out reply needs no further reading and leaves the token empty. Otherwise the
    // failure is looked at first, so that a network problem is thrown and not returned as merely
    // having no token.
    if (!signedOut) {
      if (readText(*reply, "failure") == "network") throw AccessTokenNetworkError();
      token = readToken(*reply);
    }
  } catch (const json::exception&) {
    throw AccessTokenNetworkError();
  }
  // Runs after the try block, once the reply has been read in full, so an exception out of the
  // notification is not taken for a malformed reply.
  if (signedOut) impl_->notifyInvalidated();
  return token;
}

// Asks the bridge's own readyToken instead of sending a call, and turns every problem into an
// empty result without a diagnostic. A signed-out reply does not notify the observers here; that
// is left to getToken.
std::optional<AccessToken> ClerkJsAuthenticationService::readyToken() {
  try {
    std::optional<json> reply = impl_->bridge.readyToken();
    if (!reply || !reply->is_object()) return std::nullopt;
    const ReplyTokenWipe wipe(reply);
    // Only a token counts: whatever else the reply says is for `getToken` on a worker to find.
    return readToken(*reply);
  } catch (...) {
    return std::nullopt;
  }
}

RejectedTokenResult ClerkJsAuthenticationService::recoverRejectedToken(std::uint64_t generation) {
  // Accepts a fresh token from the reply, so this call can end as refreshed with the new token in
  // the result.
  return impl_->rejectedTokenCall("recoverRejectedToken", generation, RefreshedToken::read);
}

RejectedTokenResult ClerkJsAuthenticationService::confirmRejectedToken(std::uint64_t generation) {
  // Differs from recovering in that a token in the reply is not used: the outcome can be signed
  // out, session active or unknown, but not refreshed.
  return impl_->rejectedTokenCall("confirmRejectedToken", generation, RefreshedToken::ignored);
}

}  // namespace murmurquill
