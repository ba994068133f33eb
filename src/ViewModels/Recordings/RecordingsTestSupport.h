#pragma once
// A localizer for view-model tests: a few keys carry templates, every other key shows as itself
// (what the real catalogue does for a missing key), so expectations can name the keys; and a
// recording row's state with every action labelled and the recover link hidden.

#include <map>
#include <string>

#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "ViewModels/Recordings/RecordingRowsPageModel.h"
#include "platform/core/Utf.h"

namespace murmurquill::recordingstest {

class TemplateLocalizer final : public IStringLocalizer {
 public:
  std::u16string localize(std::string_view key) const override {
    const auto it = texts.find(std::string(key));
    if (it != texts.end()) return it->second;
    return platform::utf8ToUtf16(key).value_or(std::u16string());
  }
  std::map<std::string, std::u16string> texts{
      {"Home_HistoryOriginal", u"Original: {0}"}, {"Common_QuotedTranscription", u"\u201C{0}\u201D"},
      {"Home_FeedbackSeconds", u"{0} s"},         {"Home_WorkdaySingular", u"{0} workday"},
      {"Home_WorkdayPlural", u"{0} workdays"},    {"Home_DailyWord", u"{0} word"},
      {"Home_DailyWords", u"{0} words"},          {"Home_DailyStreakAccessible", u"Streak {0} days"},
      {"Home_HotkeysAccessible", u"Hold {0}"},
  };
};

inline ActionUiState labelledAction(std::u16string label) {
  ActionUiState state;
  state.label = label;
  state.accessibleName = std::move(label);
  return state;
}

// A row at 10:30 showing `text`, its actions named Copy, Play, Report, More, Delete, Retry and
// "Try again" (the recover link, hidden).
inline RecentRecordingRowUiState labelledRow(std::string id, std::u16string text) {
  RecentRecordingRowUiState state;
  state.entryId = std::move(id);
  state.timeText = u"10:30";
  state.bodyText = std::move(text);
  state.accessibleText = state.bodyText;
  state.copyAction = labelledAction(u"Copy");
  state.playAction = labelledAction(u"Play");
  state.feedbackAction = labelledAction(u"Report");
  state.moreAction = labelledAction(u"More");
  state.deleteAction = labelledAction(u"Delete");
  state.retryAction = labelledAction(u"Retry");
  state.recoverAction = labelledAction(u"Try again");
  state.recoverAction.visible = false;
  return state;
}

}  // namespace murmurquill::recordingstest
