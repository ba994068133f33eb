#pragma once
// The services the Home page reads, as scripted fakes, for the page's tests and its pictures: a
// summary service that answers when told, a history holding a few dictations, and quiet
// hotkeys, playback, retry and clipboard.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Services/DictationLanguages/DictationLanguageCatalog.h"
#include "Services/Home/HomeDataSession.h"
#include "ViewModels/Home/HomeViewModel.h"
#include "ViewModels/Home/HomeViewModelTestSupport.h"

namespace murmurquill::homepagetest {

// A summary of `days` days with a busy pattern, dated so that its last day is `todayDays`.
inline HomeSummary scriptedSummary(std::int64_t todayDays, std::string (*dayKey)(std::int64_t)) {
  HomeSummary summary;
  summary.windowDays = 182;
  summary.dictationCount = 312;
  summary.totalWords = 48'250;
  summary.timeSavedSeconds = 12.5 * 3600;
  summary.currentStreakDays = 9;
  summary.sources = {{"windows", 120, 30'150, 0}, {"ios", 80, 18'100, 0}};
  for (std::int64_t back = 181; back >= 0; --back) {
    const std::int64_t day = todayDays - back;
    const std::int64_t count = (day % 7 == 3 || day % 5 == 0) ? 0 : (day * 37) % 900;
    summary.heatmap.push_back({dayKey(day), count, static_cast<std::int32_t>(std::min<std::int64_t>(4, count / 180))});
  }
  return summary;
}

struct HomePageServices {
  explicit HomePageServices(const IStringLocalizer& localizer) : localizer(localizer) {
    hotkeys.setShortcut(u"Ctrl + Win");
    session = HomeDataSession::create(summaries, history);
  }
  HomeViewModelServices services() {
    return {*session, history, mutations, retry, dictation, hotkeys, text, localizer, languages, &playback};
  }

  const IStringLocalizer& localizer;
  hometest::ScriptedHomeSummaryService summaries;
  hometest::DeletingHistoryStore history;
  hometest::FakeMutations mutations;
  hometest::FakeRetryService retry;
  hometest::FakeDictationState dictation;
  hometest::FakeHotkeys hotkeys;
  hometest::FakeTextInjection text;
  hometest::FakePlayback playback;
  WindowsDictationLanguageCatalog languages{[](std::string_view) { return std::optional<std::u16string>(); }};
  std::shared_ptr<HomeDataSession> session;
};

}  // namespace murmurquill::homepagetest
