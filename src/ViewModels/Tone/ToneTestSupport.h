/*
 * Supplies the session, receipts and localizer that a Tone page model is built from, so that a
 * test can play the other side by hand. Requests pile up in public vectors; a test inspects them
 * and then calls the matching answer method, which runs the stored callback before it returns.
 * Catalogues are pushed with publish, which stores the new one and notifies the observers, and
 * they read it back through toneState. The free functions at the end build catalogue entries.
 */
#pragma once
// A tone data session for page tests: the catalogue is what the test sets, changes are kept (or
// dropped, destroying their completion uncalled, as the real session does), model reads wait
// for the test to answer them. Answers are given on the calling (UI) thread; the page posts
// them to its queue anyway.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Services/Backend/ToneDataSession.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "ViewModels/Tone/ToneShareReceipts.h"
#include "ViewModels/Tone/ToneViewModel.h"
#include "platform/core/Utf.h"

namespace murmurquill::tonetest {

class ScriptedToneSession final : public IToneDataSession {
 public:
  // With `available` false the page sees an empty catalogue, but `catalog` itself is kept and
  // shows again once the flag is set back.
  ToneCatalog toneState() override { return available ? catalog : ToneCatalog{}; }
  bool isToneSessionAvailable() override { return available; }
  // The returned connection is a default one, so resetting it takes nobody off the list. An
  // observer drops out by being destroyed, because publish skips weak pointers that no longer
  // lock.
  ObserverConnection addObserver(std::weak_ptr<IToneObserver> observer) override {
    observers.push_back(std::move(observer));
    return ObserverConnection();
  }
  void submitToneChange(ToneChange change) override {
    if (dropChanges) return;  // the completion goes with the change, never called
    changes.push_back(std::move(change));
  }
  ToneSelection toneForApp(const std::string&) override { return {}; }
  void readToneModels(ToneQueryCallback<ToneModels> callback) override { modelReads.push_back(std::move(callback)); }
  void readSharedTone(std::string code, ToneQueryCallback<SharedToneResult> callback) override {
    shareReads.emplace_back(std::move(code), std::move(callback));
  }
  // Reads and deletions wait for the test to answer them (answerRules, answerEvidence, ...).
  void readToneRules(ToneQueryCallback<std::vector<LearnedToneRule>> callback) override {
    ruleReads.push_back(std::move(callback));
  }
  void readToneEvidence(std::int64_t ruleId, ToneQueryCallback<std::vector<ToneTextExample>> callback) override {
    evidenceReads.emplace_back(ruleId, std::move(callback));
  }
  void removeToneRule(std::int64_t ruleId, ToneQueryCallback<bool> callback) override {
    ruleRemovals.emplace_back(ruleId, std::move(callback));
  }
  // Answered on the spot with no value, before the call returns, where the other reads wait in a
  // queue.
  void toneLearningSetting(std::optional<bool>, ToneQueryCallback<ToneLearningSetting> callback) override {
    callback(std::nullopt);
  }
  void readToneExamples(std::string appId, std::string toneId,
                        ToneQueryCallback<std::vector<ToneTextExample>> callback) override {
    exampleReads.push_back({std::move(appId), std::move(toneId), std::move(callback)});
  }
  void shareTone(std::string appId, std::string toneId, ToneTextExample example,
                 ToneQueryCallback<ToneShareResult> callback) override {
    shareRequests.push_back({std::move(appId), std::move(toneId), std::move(example), std::move(callback)});
  }

  // Answers the oldest waiting request of its kind.
  template <class Queue, class Value>
  static void answerOldest(Queue& queue, Value value) {
    // The request leaves the queue before its callback runs, because the callback may queue
    // another of the same kind and so move the vector's elements. The queue must not be empty:
    // front() does not check.
    auto entry = std::move(queue.front());
    queue.erase(queue.begin());
    // The element type picks the call at compile time: ExampleRead and ShareRequest have a
    // `callback` member, the pairs of rule id and callback use `second`, and ruleReads holds bare
    // callbacks.
    if constexpr (requires { entry.callback; }) {
      entry.callback(std::move(value));
    } else if constexpr (requires { entry.second; }) {
      entry.second(std::move(value));
    } else {
      entry(std::move(value));
    }
  }
  void answerRules(std::optional<std::vector<LearnedToneRule>> rules) { answerOldest(ruleReads, std::move(rules)); }
  void answerEvidence(std::optional<std::vector<ToneTextExample>> examples) {
    answerOldest(evidenceReads, std::move(examples));
  }
  void answerRemoval(std::optional<bool> removed) { answerOldest(ruleRemovals, removed); }
  void answerExamples(std::optional<std::vector<ToneTextExample>> examples) {
    answerOldest(exampleReads, std::move(examples));
  }
  void answerShare(std::optional<ToneShareResult> result) { answerOldest(shareRequests, std::move(result)); }

  // Tells the observers, as the session does after every change.
  void publish(ToneCatalog next) {
    // Stored first, since an observer may call toneState from inside the notification and must
    // find the new catalogue there.
    catalog = std::move(next);
    // An observer must not subscribe another one from its call, as that would grow the vector
    // being walked.
    for (auto& weak : observers)
      if (auto observer = weak.lock()) observer->onToneCatalogChanged();
  }
  // Answers the oldest change that waits for an answer (refreshes and selections carry none).
  void answer(bool ok) {
    while (!changes.at(answered).completion) ++answered;
    // `answered` moves on and the completion is taken out of the vector before it runs, so it may
    // submit further changes. With a refresh at 0 and edits at 1 and 2, the first call skips 0,
    // answers 1 and leaves `answered` at 2. When nothing waits, at() throws std::out_of_range.
    auto completion = std::move(changes.at(answered++).completion);
    completion(ok);
  }
  void answerModels(std::optional<ToneModels> models) {
    auto read = std::move(modelReads.front());
    modelReads.erase(modelReads.begin());
    read(std::move(models));
  }
  std::size_t changesOf(ToneChangeKind kind) const {
    std::size_t n = 0;
    for (const auto& change : changes) n += change.kind == kind ? 1 : 0;
    return n;
  }

  ToneCatalog catalog;
  bool available = true;
  bool dropChanges = false;
  std::vector<ToneChange> changes;
  // Index into `changes`, which keeps answered entries too. A test that clears `changes` has to
  // set this back to 0 as well.
  std::size_t answered = 0;
  std::vector<ToneQueryCallback<ToneModels>> modelReads;
  std::vector<std::pair<std::string, ToneQueryCallback<SharedToneResult>>> shareReads;
  std::vector<ToneQueryCallback<std::vector<LearnedToneRule>>> ruleReads;
  std::vector<std::pair<std::int64_t, ToneQueryCallback<std::vector<ToneTextExample>>>> evidenceReads;
  std::vector<std::pair<std::int64_t, ToneQueryCallback<bool>>> ruleRemovals;
  struct ExampleRead {
    std::string appId, toneId;
    ToneQueryCallback<std::vector<ToneTextExample>> callback;
  };
  std::vector<ExampleRead> exampleReads;
  struct ShareRequest {
    std::string appId, toneId;
    ToneTextExample example;
    ToneQueryCallback<ToneShareResult> callback;
  };
  std::vector<ShareRequest> shareRequests;
  std::vector<std::weak_ptr<IToneObserver>> observers;
};

class RecordedReceipts final : public IToneShareReceipts {
 public:
  void markOpened(const std::string& code, const std::string& name, const std::string& accountKey) override {
    opened.push_back({code, name, accountKey});
  }
  // One entry per call, in call order, as code, name and account key; repeated calls give repeated
  // entries.
  std::vector<std::vector<std::string>> opened;
};

// Answers a key with the key itself, and a few templates with their placeholders.
class KeyLocalizer final : public IStringLocalizer {
 public:
  std::u16string localize(std::string_view key) const override {
    static const std::map<std::string, std::u16string, std::less<>> templates{
        {"Tone_Stats", u"{0} sent, {1} unedited"},
        {"Tone_RowStats", u"{0} unedited, {1} sent"},
        {"Clipboard_MinutesAgo", u"{count} min ago"},
        {"Clipboard_HoursAgo", u"{count} h ago"},
        {"Notes_DeleteNamedTitle", u"Delete {0}?"},
        {"Tone_DeleteBody", u"It goes from {0}."},
        {"Tone_Share", u"Share {0}"},
        {"Tone_RecentCount", u"{0} recent"},
        {"Tone_NoExamplesHint", u"Dictate with {0} first."},
    };
    // A key outside the table comes back as its own text, so the output tells a test which key was
    // asked for. A key that is not valid UTF-8 gives "?".
    if (const auto found = templates.find(key); found != templates.end()) return found->second;
    return platform::utf8ToUtf16(key).value_or(u"?");
  }
};

// Naming the flags keeps two neighbouring booleans from being swapped at a call, as in preset(id,
// name, {.inUse = true}).
struct PresetFlags {
  bool inUse = false;
  bool builtIn = false;
};

inline TonePreset preset(std::string id, std::string name, PresetFlags flags = {}) {
  TonePreset p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.inUse = flags.inUse;
  p.system = flags.builtIn;
  p.prompt = "Write plainly.";
  return p;
}

inline ToneApp app(std::string id, std::string name, std::vector<TonePreset> tones = {}) {
  ToneApp a;
  a.id = std::move(id);
  a.name = std::move(name);
  a.tones = std::move(tones);
  return a;
}

// `loaded` is set for an empty list too, so a test can show a catalogue that has arrived without
// any apps.
inline ToneCatalog loadedCatalog(std::vector<ToneApp> apps) {
  ToneCatalog c;
  c.apps = std::move(apps);
  c.loaded = true;
  return c;
}

}  // namespace murmurquill::tonetest
