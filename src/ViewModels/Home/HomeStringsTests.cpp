// Every text the Home page's state asks for is in the catalogue the application ships, so no
// key shows through as itself.
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "ViewModels/Home/HomeViewModel.h"
#include "ViewModels/Home/HomeViewModelTestSupport.h"
#include "platform/core/Clock.h"

namespace murmurquill {
namespace {

// Passes lookups through to the wrapped catalogue and notes the key on the way. Since localize is
// const, the set and its mutex are mutable; asked() hands out a copy taken under the lock.
class AskedKeys final : public IStringLocalizer {
 public:
  explicit AskedKeys(const IStringLocalizer& inner) : inner_(inner) {}
  std::u16string localize(std::string_view key) const override {
    std::lock_guard lock(mutex_);
    asked_.insert(std::string(key));
    return inner_.localize(key);
  }
  std::set<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  const IStringLocalizer& inner_;
  mutable std::mutex mutex_;
  mutable std::set<std::string> asked_;
};

TEST(HomeStrings, EveryKeyTheStateAsksForIsInTheShippedCatalogue) {
  // With the clock held still, the day keys computed below and those the state builder computes
  // name the same days, even if the test runs across midnight.
  platform::ManualClock clock;
  platform::ScopedClockOverride over(clock);
  const JsonStringLocalizer catalogue(MQ_STRINGS_CATALOG);
  const AskedKeys keys(catalogue);
  hometest::ScriptedHomeSummaryService summaries;
  hometest::DeletingHistoryStore history;
  // One entry of each kind the rows tell apart, a voice edit and one with feedback.
  std::vector<HistoryItem> entries;
  const std::pair<HistoryTranscriptionStatus, std::optional<std::string>> kinds[] = {
      {HistoryTranscriptionStatus::completed, std::nullopt},
      {HistoryTranscriptionStatus::pendingRetry, "transcription_pending"},
      {HistoryTranscriptionStatus::failedRetryable, "network"},
      {HistoryTranscriptionStatus::failedRetryable, "timeout"},
      {HistoryTranscriptionStatus::failedRetryable, "server"},
      {HistoryTranscriptionStatus::failedPermanent, "other"},
      {HistoryTranscriptionStatus::cancelled, std::nullopt},
  };
  int n = 0;
  for (const auto& [status, error] : kinds) {
    // Odd entries have no text. Each entry gets a server id, which openFeedback requires, and a
    // later time than the one before it.
    auto item = hometest::historyEntry("k" + std::to_string(n), n % 2 ? u"" : u"text", 1000 + n);
    item.transcriptionStatus = status;
    item.transcriptionError = error;
    item.serverEntryId = n + 1;
    item.audioAvailable = true;
    item.recordingArtifactId = "r";
    item.audioExpired = n == 3;
    if (n == 4) item.metadata["edit_original_text"] = "before";
    if (n == 0) item.metadata["feedback_text"] = "note";
    item.metadata["client_audio_end_to_processed_ms"] = "900";
    entries.push_back(std::move(item));
    ++n;
  }
  history.setEntries(entries);
  auto session = HomeDataSession::create(summaries, history);
  hometest::FakeMutations mutations;
  hometest::FakeRetryService retry;
  hometest::FakeDictationState dictation;
  hometest::FakeHotkeys hotkeys;
  hotkeys.setShortcut(u"Ctrl + Space");
  hometest::FakeTextInjection text;
  hometest::FakePlayback playback;
  const WindowsDictationLanguageCatalog languages([](std::string_view) { return std::optional<std::u16string>(); });
  hometest::InlineUiExecutor uiExecutor;
  auto model = HomeViewModel::create(
      {*session, history, mutations, retry, dictation, hotkeys, text, keys, languages, &playback}, uiExecutor);
  HomeSummary summary;
  summary.totalWords = 10;
  // 28800 seconds are 8 hours, and 8 times 0.125 is 1 workday, so the singular workday key is
  // asked for.
  summary.timeSavedSeconds = 28800;
  // Today has a count, so hovering it can start a request; yesterday has none and gets its zero
  // text without one.
  HomeHeatmapDay today{homeDayKey(platform::systemTimeMs() / 86'400'000), 3, 1};
  summary.heatmap = {today, {homeDayKey(platform::systemTimeMs() / 86'400'000 - 1), 0, 0}};
  ASSERT_TRUE(summaries.succeed(summary));
  // hoverDay does nothing without a summary, hence the order. An answer without a count then makes
  // the cell ask for Home_DailyWordsUnavailable.
  model->hoverDay(today.date);
  ASSERT_TRUE(summaries.fail(HomeSummaryOutcome::failed));
  model->openFeedback("k0");
  // The text differs from the saved note; otherwise no request would go out and there would be no
  // callback to fail below.
  model->submitFeedback(model->uiState().feedback->dialogId, u"changed");
  mutations.callbacks[0]->onHistoryMutation({std::nullopt, HistoryMutationStatus::networkFailure});

  const auto asked = keys.asked();
  // A lower bound on the number of keys keeps the loop below from passing on an almost empty set.
  EXPECT_GT(asked.size(), 60u);
  for (const auto& key : asked) {
    // The catalogue returns a key it lacks as the key itself, so equality means a missing entry.
    // Widening the key char by char suits ASCII keys.
    EXPECT_NE(catalogue.localize(key), std::u16string(key.begin(), key.end())) << key << " is missing";
  }
}

}  // namespace
}  // namespace murmurquill
