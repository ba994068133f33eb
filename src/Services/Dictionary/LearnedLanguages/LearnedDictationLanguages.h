#pragma once
// The dictation languages the backend has learned for the signed-in account (at most three, each
// with the client that taught it): fetched, removed on request, offered where the user has not
// chosen them, and reminded once at the end of a dictation when this desktop client taught one.
//
// 1. All state lives on the UI executor given at construction; the controller's, the
//    dictionary's and the account service's callbacks only post work there. Observers are told
//    on that executor.
// 2. One account request runs at a time: a refresh while a fetch runs is dropped, while a
//    removal runs it waits and runs once afterwards; a removal takes one to three codes.
// 3. A changed list of codes (order included) calls the hook once per change.
// 4. A reminder is offered only for a language learned by "windows", once per code: the "shown"
//    answer records an empty marker file named by the code in the account's folder, and a code
//    with a marker is never reminded again.
// 5. `stop` ends the component for good; late answers are dropped.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Services/Backend/LearnedLanguages.h"
#include "Services/Dictation/DictationRecords.h"
#include "Services/Dictionary/DictionarySessionInterface.h"
#include "Services/Foundation/Text/Identifiers.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Foundation/Threading/SerialExecutor.h"
#include "Services/Preferences/DictationLanguagePreference.h"

namespace murmurquill {

// The account requests: a fetch (no codes) or a removal, answered once on any thread.
class ILearnedLanguagesAccount {
 public:
  virtual ~ILearnedLanguagesAccount() = default;
  virtual void syncLearnedLanguages(std::vector<std::string> codes,
                                    std::unique_ptr<ILearnedLanguagesResponseCallback> callback) = 0;
};

enum class LearnedLanguagePromptStatus : std::int32_t { offered = 0, removing = 1, removalFailed = 2 };
enum class LearnedLanguagePromptAnswer : std::int32_t { shown = 0, undo = 1, dismiss = 2 };

struct LearnedLanguagePrompt {
  SessionId id;
  std::string languageCode;
  LearnedLanguagePromptStatus status = LearnedLanguagePromptStatus::offered;
  friend bool operator==(const LearnedLanguagePrompt&, const LearnedLanguagePrompt&) = default;
};

class ILearnedLanguageObserver {
 public:
  virtual ~ILearnedLanguageObserver() = default;
  virtual void onLearnedLanguagesChanged() = 0;
};

class ILearnedLanguageRemovalCallback {
 public:
  virtual ~ILearnedLanguageRemovalCallback() = default;
  virtual void complete(bool removed) = 0;
};

class ILearnedDictationLanguages {
 public:
  virtual ~ILearnedDictationLanguages() = default;
  virtual ObserverConnection addObserver(std::weak_ptr<ILearnedLanguageObserver> observer) = 0;
  virtual const std::vector<LearnedDictationLanguage>& languages() const = 0;
  virtual const std::optional<LearnedLanguagePrompt>& promptState() const = 0;
  virtual void refresh() = 0;
  virtual bool removeLanguages(std::vector<std::string> codes,
                               std::unique_ptr<ILearnedLanguageRemovalCallback> callback) = 0;
  virtual void answerPrompt(SessionId id, LearnedLanguagePromptAnswer answer) = 0;
};

// The learned languages not hidden by a selected code's primary subtag, at most 3 minus the
// number of selected codes, in order.
std::vector<LearnedDictationLanguage> suggestLearnedLanguages(const std::vector<LearnedDictationLanguage>& learned,
                                                              const std::vector<std::string>& selected);

class LearnedDictationLanguages final : public ILearnedDictationLanguages,
                                        public IDictationStateObserver,
                                        public IDictionaryObserver,
                                        public std::enable_shared_from_this<LearnedDictationLanguages> {
 public:
  LearnedDictationLanguages(ILearnedLanguagesAccount& account, ISerialExecutor& executor,
                            std::filesystem::path directory, DictationLanguagePreference preference,
                            std::function<void()> languagesChangedHook);

  ObserverConnection addObserver(std::weak_ptr<ILearnedLanguageObserver> observer) override;
  const std::vector<LearnedDictationLanguage>& languages() const override { return languages_; }
  const std::optional<LearnedLanguagePrompt>& promptState() const override { return prompt_; }
  void refresh() override;
  bool removeLanguages(std::vector<std::string> codes,
                       std::unique_ptr<ILearnedLanguageRemovalCallback> callback) override;
  void answerPrompt(SessionId id, LearnedLanguagePromptAnswer answer) override;

  // On the executor's thread.
  void start(IDictationStateSource& controller, IDictionaryDataSession& dictionary);
  void stop();
  // Any thread.
  void applyLanguagePreference(DictationLanguagePreference preference);

  void onDictationStateChanged(const ControllerSnapshot& snapshot) override;
  void onDictionaryChanged(const DictionarySnapshot& snapshot) override;

  class AccountResponseCallback;
  class PromptRemovalCallback;

 private:
  void request(std::vector<std::string> codes, std::unique_ptr<ILearnedLanguageRemovalCallback> callback,
               std::optional<SessionId> tag);
  void refreshForAttempt(SessionId attempt);
  void onAccountResponse(bool isRemoval, std::optional<SessionId> tag,
                         std::unique_ptr<ILearnedLanguageRemovalCallback> callback,
                         std::optional<std::vector<LearnedDictationLanguage>> response,
                         std::chrono::steady_clock::time_point sentAt);
  void handleDictationState(ControllerSnapshot snapshot, std::chrono::steady_clock::time_point at);
  void handleDictionaryRefresh(std::chrono::system_clock::time_point refreshedAt);
  void handlePreference(DictationLanguagePreference preference);
  void promptRemovalCompleted(SessionId id, bool removed);
  std::vector<LearnedDictationLanguage> offers() const;
  void evaluatePrompt();
  void notify();

  ILearnedLanguagesAccount& account_;
  ISerialExecutor& executor_;
  const std::filesystem::path directory_;
  DictationLanguagePreference preference_;
  const std::function<void()> languagesChangedHook_;
  ObserverList<ILearnedLanguageObserver> observers_;
  ObserverConnection dictationConnection_;
  ObserverConnection dictionaryConnection_;
  std::vector<LearnedDictationLanguage> languages_;
  std::vector<LearnedDictationLanguage> offersAtAttemptStart_;
  std::set<std::string> shownCodes_;
  std::optional<SessionId> currentAttemptId_;
  std::optional<SessionId> lastDeliveredAttemptId_;
  std::optional<SessionId> queuedAttemptRefresh_;
  std::optional<LearnedLanguagePrompt> prompt_;
  std::chrono::system_clock::time_point lastDictionaryRefreshAt_{};
  std::chrono::steady_clock::time_point attemptRequestSentAt_{};
  std::chrono::steady_clock::time_point deliveredAt_{};
  bool enabled_ = true;
  bool refreshInFlight_ = false;
  bool removalInFlight_ = false;
  bool refreshQueued_ = false;
  bool attemptResponseReceived_ = false;
};

}  // namespace murmurquill
