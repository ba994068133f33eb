#pragma once
// Test doubles for the preferences area: a scripted store, an observer and a write callback that
// record what they were told. Header-only. (The manual executor comes from the threading area.)

#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "Services/Preferences/LocalPreferences.h"
#include "Services/Preferences/LocalPreferencesStore.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace murmurquill::testing {

// A store whose answers the test sets; records every call.
class ScriptedPreferencesStore final : public ILocalPreferencesStore {
 public:
  struct State {
    std::mutex mutex;
    std::deque<LocalPreferencesLoadResult> loads;  // answered in order; Missing when empty
    std::deque<LocalPreferencesSaveStatus> saves;  // answered in order; Saved when empty
    std::vector<LocalPreferencesScopeKey> loadedKeys;
    std::vector<std::pair<LocalPreferencesScopeKey, StoredLocalPreferencesDocument>> saved;
  };

  explicit ScriptedPreferencesStore(std::shared_ptr<State> state) : state_(std::move(state)) {}

  LocalPreferencesLoadResult load(const LocalPreferencesScopeKey& key) override {
    std::lock_guard lock(state_->mutex);
    state_->loadedKeys.push_back(key);
    if (state_->loads.empty()) return {LocalPreferencesLoadStatus::Missing, std::nullopt, {}};
    auto result = state_->loads.front();
    state_->loads.pop_front();
    return result;
  }
  LocalPreferencesSaveResult save(const LocalPreferencesScopeKey& key,
                                  const StoredLocalPreferencesDocument& document) override {
    std::lock_guard lock(state_->mutex);
    state_->saved.emplace_back(key, document);
    if (state_->saves.empty()) return {LocalPreferencesSaveStatus::Saved};
    auto status = state_->saves.front();
    state_->saves.pop_front();
    return {status};
  }

 private:
  std::shared_ptr<State> state_;
};

class RecordingPreferencesObserver final : public ILocalPreferencesObserver {
 public:
  void onLocalPreferencesChanged(const LocalPreferencesChange& change) override {
    changes.push_back(change);
    if (onChange) onChange(change);
  }
  std::vector<LocalPreferencesChange> changes;
  std::function<void(const LocalPreferencesChange&)> onChange;
};

// Appends each result to a shared log, so tests can check order across several writes.
class RecordingWriteCallback final : public ILocalPreferenceWriteCallback {
 public:
  using Log = std::vector<std::pair<std::string, LocalPreferenceWriteResult>>;
  RecordingWriteCallback(std::shared_ptr<Log> log, std::string label)
      : log_(std::move(log)), label_(std::move(label)) {}
  void onWriteCompleted(LocalPreferenceWriteResult result) override { log_->emplace_back(label_, result); }

 private:
  std::shared_ptr<Log> log_;
  std::string label_;
};

}  // namespace murmurquill::testing
