#pragma once
// For tests of what reads or drives the personal dictionary: a session that does nothing, answers
// an empty snapshot and leaves every transcript unchanged. A test overrides what it watches.

#include <cstdint>
#include <memory>
#include <string>

#include "Services/Dictionary/DictionarySessionInterface.h"

namespace murmurquill::testing {

class NullDictionarySession : public IDictionaryDataSession {
 public:
  DictionarySnapshot snapshot() override { return {}; }
  ObserverConnection addObserver(std::weak_ptr<IDictionaryObserver>) override { return {}; }
  void refresh(bool) override {}
  void setLearningSessionId(std::string) override {}
  void scheduleLearningFollowUp() override {}
  void refreshLearningSettings() override {}
  void acknowledgeLearned(std::int64_t) override {}
  void setSelfLearning(bool) override {}
  void dismissLearningPrompt(const DictionaryLearningPrompt*, bool, bool) override {}
  void dismissBanner() override {}
  void saveEntry(DictionaryEntry, std::int64_t) override {}
  bool deleteEntry(std::int64_t, std::int64_t) override { return false; }
  std::string applyTerms(const std::string& transcript) override { return transcript; }
};

}  // namespace murmurquill::testing
