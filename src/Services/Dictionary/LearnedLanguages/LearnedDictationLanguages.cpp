/*
 * Keeps the account's learned languages in step with the backend and decides when one of them
 * deserves a reminder. Account answers, dictation snapshots, dictionary refreshes and preference
 * changes are posted to the executor, where the handlers share the language list, the prompt and
 * the in-flight flags without locks. A reminder needs two events of the same attempt, the answer
 * to its tagged fetch and the delivery of its text, and evaluatePrompt runs after either one.
 * Requests that cannot go out at once are remembered in two queue fields, which onAccountResponse
 * drains. The object must be owned by a shared_ptr before requests are made, because callbacks
 * hold weak references to it.
 */
#include "Services/Dictionary/LearnedLanguages/LearnedDictationLanguages.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "Services/Foundation/Threading/WeakMemberWorkItem.h"
#include "platform/core/Clock.h"

namespace murmurquill {
namespace {

// Compares codes position by position and ignores who taught them. A list going from "fr" taught
// by nobody to "fr" taught by "windows" is unchanged, while the same codes in another order count
// as a change.
bool differentCodes(const std::vector<LearnedDictationLanguage>& a, const std::vector<LearnedDictationLanguage>& b) {
  if (a.size() != b.size()) return true;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].code != b[i].code) return true;
  }
  return false;
}

// With no separator, find_first_of returns npos and substr keeps the whole code: "pt_BR" gives
// "pt" and "en" stays "en".
std::string primarySubtag(const std::string& code) { return code.substr(0, code.find_first_of("-_")); }

}  // namespace

std::vector<LearnedDictationLanguage> suggestLearnedLanguages(const std::vector<LearnedDictationLanguage>& learned,
                                                              const std::vector<std::string>& selected) {
  std::vector<LearnedDictationLanguage> out;
  for (const auto& language : learned) {
    // Selected codes use up the three places even when they match nothing learned. With "en-US"
    // and "fr" selected one place is left, so learned "en", "de", "es" yields just "de"; "en" is
    // skipped without taking the place.
    if (selected.size() + out.size() >= 3) break;
    const bool chosen = std::any_of(selected.begin(), selected.end(),
                                    [&](const std::string& code) { return primarySubtag(code) == language.code; });
    if (!chosen) out.push_back(language);
  }
  return out;
}

// Carries an account answer back to the executor together with what the request was for. The weak
// owner means a pending request does not keep the component alive; if the owner is gone, the
// removal callback is destroyed without being completed.
class LearnedDictationLanguages::AccountResponseCallback final : public ILearnedLanguagesResponseCallback {
 public:
  AccountResponseCallback(std::weak_ptr<LearnedDictationLanguages> owner, bool isRemoval, std::optional<SessionId> tag,
                          std::unique_ptr<ILearnedLanguageRemovalCallback> removal)
      : owner_(std::move(owner)), isRemoval_(isRemoval), tag_(tag), removal_(std::move(removal)) {}

  void complete(std::optional<std::vector<LearnedDictationLanguage>> languages,
                std::chrono::steady_clock::time_point sentAt) override {
    auto owner = owner_.lock();
    if (!owner) return;
    postWeakMember(owner->executor_, owner_, &LearnedDictationLanguages::onAccountResponse, isRemoval_, tag_,
                   std::move(removal_), std::move(languages), sentAt);
  }

 private:
  std::weak_ptr<LearnedDictationLanguages> owner_;
  bool isRemoval_;
  std::optional<SessionId> tag_;
  std::unique_ptr<ILearnedLanguageRemovalCallback> removal_;
};

// Remembers which prompt asked for the removal, so an answer arriving after that prompt was
// replaced cannot alter the new one. onAccountResponse completes it on the executor, so it can
// call the owner directly.
class LearnedDictationLanguages::PromptRemovalCallback final : public ILearnedLanguageRemovalCallback {
 public:
  PromptRemovalCallback(std::weak_ptr<LearnedDictationLanguages> owner, SessionId id)
      : owner_(std::move(owner)), id_(id) {}
  void complete(bool removed) override {
    if (auto owner = owner_.lock()) owner->promptRemovalCompleted(id_, removed);
  }

 private:
  std::weak_ptr<LearnedDictationLanguages> owner_;
  SessionId id_;
};

LearnedDictationLanguages::LearnedDictationLanguages(ILearnedLanguagesAccount& account, ISerialExecutor& executor,
                                                     std::filesystem::path directory,
                                                     DictationLanguagePreference preference,
                                                     std::function<void()> languagesChangedHook)
    : account_(account),
      executor_(executor),
      directory_(std::move(directory)),
      preference_(std::move(preference)),
      languagesChangedHook_(std::move(languagesChangedHook)) {}

ObserverConnection LearnedDictationLanguages::addObserver(std::weak_ptr<ILearnedLanguageObserver> observer) {
  return observers_.add(observer);
}

void LearnedDictationLanguages::notify() { observers_.notify(&ILearnedLanguageObserver::onLearnedLanguagesChanged); }

void LearnedDictationLanguages::request(std::vector<std::string> codes,
                                        std::unique_ptr<ILearnedLanguageRemovalCallback> callback,
                                        std::optional<SessionId> tag) {
  // Must be read before codes is moved into the call below. Callers raise the matching in-flight
  // flag themselves before coming here.
  const bool removal = !codes.empty();
  account_.syncLearnedLanguages(
      std::move(codes), std::make_unique<AccountResponseCallback>(weak_from_this(), removal, tag, std::move(callback)));
}

void LearnedDictationLanguages::refresh() {
  if (!enabled_) return;
  if (removalInFlight_) {
    // A flag, not a count, so any number of refreshes during a removal end in one fetch.
    refreshQueued_ = true;
    return;
  }
  if (refreshInFlight_) return;
  refreshInFlight_ = true;
  request({}, nullptr, std::nullopt);
}

// Relies on the caller having checked enabled_. The queue holds one attempt, so a newer attempt
// replaces an older one still waiting.
void LearnedDictationLanguages::refreshForAttempt(SessionId attempt) {
  if (!refreshInFlight_ && !removalInFlight_) {
    refreshInFlight_ = true;
    request({}, nullptr, attempt);
  } else {
    queuedAttemptRefresh_ = attempt;
  }
}

bool LearnedDictationLanguages::removeLanguages(std::vector<std::string> codes,
                                                std::unique_ptr<ILearnedLanguageRemovalCallback> callback) {
  // A refusal destroys the callback without completing it. A running fetch is no reason to refuse:
  // while the removal is out, onAccountResponse does not take over the fetch's list.
  if (!enabled_ || removalInFlight_ || codes.empty() || codes.size() > 3) return false;
  removalInFlight_ = true;
  request(std::move(codes), std::move(callback), std::nullopt);
  return true;
}

std::vector<LearnedDictationLanguage> LearnedDictationLanguages::offers() const {
  static const std::vector<std::string> none;
  // Automatic detection counts as nothing selected, which leaves all three places open.
  return suggestLearnedLanguages(languages_, preference_.automatic ? none : preference_.languages);
}

void LearnedDictationLanguages::onAccountResponse(bool isRemoval, std::optional<SessionId> tag,
                                                  std::unique_ptr<ILearnedLanguageRemovalCallback> callback,
                                                  std::optional<std::vector<LearnedDictationLanguage>> response,
                                                  std::chrono::steady_clock::time_point sentAt) {
  // After stop even the removal callback is dropped without being completed.
  if (!enabled_) return;
  (isRemoval ? removalInFlight_ : refreshInFlight_) = false;
  // A fetch answered during a removal may still list the code being removed, so its list is
  // skipped and the removal's own answer replaces the list. A failed request leaves the list as it
  // was.
  if (response && (isRemoval || !removalInFlight_)) {
    const bool changed = differentCodes(*response, languages_);
    languages_ = *response;
    if (changed && languagesChangedHook_) languagesChangedHook_();
    const auto current = offers();
    // The prompt is withdrawn as soon as its language is no longer on offer, for instance because
    // it has been removed from the account.
    if (prompt_ && std::none_of(current.begin(), current.end(),
                                [&](const auto& offer) { return offer.code == prompt_->languageCode; })) {
      prompt_.reset();
    }
    notify();
  }
  // Runs after the list is updated, so the callback already sees the new state. Having received an
  // answer counts as success; the returned codes are not compared with the requested ones.
  if (callback) callback->complete(response.has_value());
  // A failed tagged fetch still counts as received. Its send time stays unset, so only languages
  // already offered when the attempt began can then be prompted.
  if (tag && tag == currentAttemptId_) {
    attemptResponseReceived_ = true;
    if (response) attemptRequestSentAt_ = sentAt;
    evaluatePrompt();
  }
  // The hook, the observers or the callback may have started a new request meanwhile; the queues
  // then wait for that one's answer.
  if (refreshInFlight_ || removalInFlight_) return;
  const std::optional<SessionId> queued = std::exchange(queuedAttemptRefresh_, std::nullopt);
  // The attempt's fetch goes before a plain refresh, and refreshQueued_ stays set so the refresh
  // follows it. An attempt that is no longer current is dropped.
  if (queued && queued == currentAttemptId_) {
    refreshInFlight_ = true;
    request({}, nullptr, queued);
    return;
  }
  if (std::exchange(refreshQueued_, false) && enabled_) {
    refreshInFlight_ = true;
    request({}, nullptr, std::nullopt);
  }
}

// Works in whichever order the answer and the delivery arrive: the first call returns early and
// the second does the work. Clearing the flag then allows one evaluation per tagged answer.
void LearnedDictationLanguages::evaluatePrompt() {
  if (!attemptResponseReceived_ || !currentAttemptId_ || lastDeliveredAttemptId_ != currentAttemptId_) return;
  attemptResponseReceived_ = false;
  // A default time point means no send time is known. A request sent at second 3 for a text
  // delivered at second 5 qualifies; one sent at second 6 does not, and then the language must
  // have been on offer, with the same teacher, at the attempt's start.
  const bool requestPrecedesDelivery =
      attemptRequestSentAt_ != std::chrono::steady_clock::time_point{} && attemptRequestSentAt_ <= deliveredAt_;
  for (const auto& offer : offers()) {
    if (offer.learnedBy != "windows") continue;
    if (shownCodes_.contains(offer.code)) continue;
    std::error_code error;
    // symlink_status does not follow links, so a dangling link also counts as a marker. The
    // error_code overload keeps a file system failure from throwing.
    if (std::filesystem::exists(std::filesystem::symlink_status(directory_ / offer.code, error))) continue;
    const bool offeredAtStart = std::any_of(
        offersAtAttemptStart_.begin(), offersAtAttemptStart_.end(),
        [&](const auto& earlier) { return earlier.code == offer.code && earlier.learnedBy == offer.learnedBy; });
    if (!requestPrecedesDelivery && !offeredAtStart) continue;
    // A fresh id for each prompt lets answerPrompt ignore answers meant for an earlier one. The
    // first offer that passes every check wins.
    prompt_ = LearnedLanguagePrompt{randomUuid(), offer.code, LearnedLanguagePromptStatus::offered};
    notify();
    return;
  }
}

void LearnedDictationLanguages::answerPrompt(SessionId id, LearnedLanguagePromptAnswer answer) {
  if (!enabled_ || !prompt_ || prompt_->id != id) return;
  if (answer == LearnedLanguagePromptAnswer::shown) {
    const std::string code = prompt_->languageCode;
    // The code is recorded in memory first, so even if the marker cannot be written there is no
    // second reminder in this run.
    if (!shownCodes_.insert(code).second) return;
    std::error_code error;
    std::filesystem::create_directories(directory_, error);
    // Append mode creates the file if needed and leaves an existing one untouched; the temporary
    // stream closes at once.
    if (!error) std::ofstream(directory_ / code, std::ios::app);
    return;
  }
  if (prompt_->status == LearnedLanguagePromptStatus::removing) return;
  if (answer == LearnedLanguagePromptAnswer::dismiss) {
    prompt_.reset();
    notify();
    return;
  }
  // The removal may be refused because another one is running; the prompt then keeps its status
  // and undo can be tried again.
  if (removeLanguages({prompt_->languageCode}, std::make_unique<PromptRemovalCallback>(weak_from_this(), id))) {
    prompt_->status = LearnedLanguagePromptStatus::removing;
    notify();
  }
}

void LearnedDictationLanguages::promptRemovalCompleted(SessionId id, bool removed) {
  // Often the prompt is already gone here, because onAccountResponse withdraws it before
  // completing the callback once the code is off the list.
  if (!prompt_ || prompt_->id != id) return;
  if (removed) {
    prompt_.reset();
  } else {
    prompt_->status = LearnedLanguagePromptStatus::removalFailed;
  }
  notify();
}

void LearnedDictationLanguages::onDictationStateChanged(const ControllerSnapshot& snapshot) {
  // The time is taken now, not when the posted work runs, so a busy executor does not shift the
  // delivery time that evaluatePrompt compares.
  postWeakMember(executor_, weak_from_this(), &LearnedDictationLanguages::handleDictationState, snapshot,
                 platform::steadyNow());
}

void LearnedDictationLanguages::onDictionaryChanged(const DictionarySnapshot& snapshot) {
  postWeakMember(executor_, weak_from_this(), &LearnedDictationLanguages::handleDictionaryRefresh,
                 snapshot.refreshedAt);
}

void LearnedDictationLanguages::handleDictationState(ControllerSnapshot snapshot,
                                                     std::chrono::steady_clock::time_point at) {
  if (!enabled_) return;
  if (snapshot.sessionId && snapshot.sessionId != currentAttemptId_) {
    currentAttemptId_ = snapshot.sessionId;
    queuedAttemptRefresh_.reset();
    attemptResponseReceived_ = false;
    attemptRequestSentAt_ = {};
    // Kept as it stands before this attempt's fetch, so evaluatePrompt can tell what was already
    // on offer.
    offersAtAttemptStart_ = offers();
    if (prompt_) {
      prompt_.reset();
      notify();
    }
    // Edits and practice runs also reset the attempt's state, but without a tagged answer they
    // cannot lead to a prompt.
    if (snapshot.intent == RecordingIntent::dictation && !snapshot.practice) refreshForAttempt(*currentAttemptId_);
  }
  // Snapshots can repeat the last dictation, so comparing its session handles each delivery once.
  if (snapshot.lastDictation && std::optional<SessionId>(snapshot.lastDictation->session) != lastDeliveredAttemptId_) {
    lastDeliveredAttemptId_ = snapshot.lastDictation->session;
    if (lastDeliveredAttemptId_ == currentAttemptId_) {
      deliveredAt_ = at;
      evaluatePrompt();
      if (!refreshInFlight_ && !removalInFlight_) {
        refresh();
      } else {
        // Calling refresh during a fetch would lose the request, and that fetch may have been sent
        // before the delivery, so one more is queued.
        refreshQueued_ = true;
      }
    }
  }
}

void LearnedDictationLanguages::handleDictionaryRefresh(std::chrono::system_clock::time_point refreshedAt) {
  // Lets through only newer refresh times, so repeated snapshots cause no fetch. The initial value
  // is the epoch, so a snapshot with a default time is ignored too.
  if (refreshedAt <= lastDictionaryRefreshAt_) return;
  lastDictionaryRefreshAt_ = refreshedAt;
  refresh();
}

void LearnedDictationLanguages::applyLanguagePreference(DictationLanguagePreference preference) {
  postWeakMember(executor_, weak_from_this(), &LearnedDictationLanguages::handlePreference, std::move(preference));
}

void LearnedDictationLanguages::handlePreference(DictationLanguagePreference preference) {
  preference_ = std::move(preference);
  const auto current = offers();
  if (prompt_ && std::none_of(current.begin(), current.end(),
                              [&](const auto& offer) { return offer.code == prompt_->languageCode; })) {
    prompt_.reset();
    notify();
  }
}

void LearnedDictationLanguages::start(IDictationStateSource& controller, IDictionaryDataSession& dictionary) {
  // Both subscriptions use shared_from_this, which throws if no shared_ptr owns the object.
  dictationConnection_ = controller.addObserver(std::weak_ptr<IDictationStateObserver>(shared_from_this()));
  dictionaryConnection_ = dictionary.addObserver(std::weak_ptr<IDictionaryObserver>(shared_from_this()));
  refresh();
}

void LearnedDictationLanguages::stop() {
  // Work already posted finds this flag down and returns; nothing raises it again. Observers are
  // not told about the cleared list.
  enabled_ = false;
  prompt_.reset();
  languages_.clear();
  dictationConnection_.reset();
  dictionaryConnection_.reset();
}

}  // namespace murmurquill
