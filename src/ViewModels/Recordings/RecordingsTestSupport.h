#pragma once
// A localizer for view-model tests: a few keys carry templates, every other key shows as itself
// (what the real catalogue does for a missing key), so expectations can name the keys.

#include <map>
#include <string>

#include "Services/Foundation/Configuration/StringLocalizer.h"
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

}  // namespace murmurquill::recordingstest
