// How the Home page's state is built from the view model's inputs.
#include <date/date.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "ViewModels/DisplayNames/LanguageAndHotkeyNames.h"
#include "ViewModels/Home/HomeViewModel.h"
#include "platform/core/Clock.h"
#include "platform/core/LocaleText.h"

namespace murmurquill {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

// Indexed by month number minus one, so January is at 0.
constexpr std::string_view kMonthKeys[12] = {
    "Home_MonthJanuaryShort",   "Home_MonthFebruaryShort", "Home_MonthMarchShort",    "Home_MonthAprilShort",
    "Home_MonthMayShort",       "Home_MonthJuneShort",     "Home_MonthJulyShort",     "Home_MonthAugustShort",
    "Home_MonthSeptemberShort", "Home_MonthOctoberShort",  "Home_MonthNovemberShort", "Home_MonthDecemberShort",
};

// By ISO-free weekday number: 0 Sunday to 6 Saturday, as the calendar library counts.
constexpr std::string_view kWeekdayKeys[7] = {
    "Home_SundayShort",   "Home_MondayShort", "Home_TuesdayShort",  "Home_WednesdayShort",
    "Home_ThursdayShort", "Home_FridayShort", "Home_SaturdayShort",
};

// Halves go outward: 2.5 becomes 3 and -2.5 becomes -3.
std::int64_t roundHalfAwayFromZero(double value) { return static_cast<std::int64_t>(std::llround(value)); }

std::int64_t todayUtcDays() {
  const std::int64_t ms = platform::systemTimeMs();
  // Integer division cuts toward zero, so times before 1970 need their own branch to round down:
  // -1 ms gives -1, the day before the epoch, where plain division would give 0.
  return ms >= 0 ? ms / kMsPerDay : -((-ms + kMsPerDay - 1) / kMsPerDay);
}

// Fills what the slides have in common; carouselSlides adds the parts that belong to one kind.
HomeCarouselSlideUiState slide(const IStringLocalizer& l, HomeTipKind kind, std::string_view title,
                               std::string_view accessible) {
  HomeCarouselSlideUiState s;
  s.kind = kind;
  s.title = l.localize(title);
  s.accessibleText = l.localize(accessible);
  return s;
}

std::vector<HomeCarouselSlideUiState> carouselSlides(const IStringLocalizer& l) {
  std::vector<HomeCarouselSlideUiState> slides;
  slides.push_back(slide(l, HomeTipKind::speakAnywhere, "Home_TipSpeakAnywhere", "Home_TipSpeakAnywhereAccessible"));
  auto filler = slide(l, HomeTipKind::fillerWordsGone, "Home_TipFillerWordsGone", "Home_TipFillerWordsGoneAccessible");
  filler.fillerSegments = {{l.localize("Home_TipFillerLeading"), true},
                           {l.localize("Home_TipFillerBody"), false},
                           {l.localize("Home_TipFillerInterjection"), true},
                           {l.localize("Home_TipFillerEnding"), false}};
  slides.push_back(std::move(filler));
  auto edit =
      slide(l, HomeTipKind::editWithYourVoice, "Home_TipEditWithYourVoice", "Home_TipEditWithYourVoiceAccessible");
  // The two sample sentences and language codes are fixed text and stay the same in every
  // interface language; the command between them is localized.
  edit.editSourceText = u"see you tomorrow";
  edit.editResultText = u"nos vemos ma\u00F1ana";
  edit.editCommandText = l.localize("Home_TipEditCommandExample");
  edit.editSourceLanguage = u"EN";
  edit.editResultLanguage = u"ES";
  slides.push_back(std::move(edit));
  return slides;
}

// A zero total gives 0% and avoids a division by zero. Converting to double before multiplying by
// 100 keeps large counts from overflowing. Shares are rounded one by one, so they need not add up
// to 100: 1 and 7 of 8 are 12.5 and 87.5, shown as 13% and 88%.
std::u16string percentText(std::int64_t part, std::int64_t total) {
  const std::int64_t percent =
      total != 0 ? roundHalfAwayFromZero(static_cast<double>(part) * 100.0 / static_cast<double>(total)) : 0;
  const auto digits = std::to_string(percent);
  return std::u16string(digits.begin(), digits.end()) + u"%";
}

// Word counts come from the backend: a sum past the 64-bit range stays at its end instead of
// wrapping round.
std::int64_t saturatingSum(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // A sum can overflow only if both values have the same sign, so the sign of b tells which end
  // was passed.
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// The first dictation shortcut in the words the settings use for it: localized key names, and a
// mouse button by its name (the service's label has no text for one).
std::u16string shortcutText(const EffectiveRecordingHotkeys& hotkeys, const IStringLocalizer& localizer) {
  if (hotkeys.dictation.empty()) return {};
  // The label list can be empty while there is a shortcut, and front() on an empty vector is
  // undefined, so an empty label is passed instead.
  const std::u16string_view label =
      hotkeys.dictationLabels.empty() ? std::u16string_view() : std::u16string_view(hotkeys.dictationLabels.front());
  return hotkeyDisplayText(hotkeys.dictation.front(), label, localizer);
}

}  // namespace

std::u16string formatHomeHours(double hours) { return platform::formatFixedDecimal(hours, 1); }

// Gives year-month-day, so day 0 is 1970-01-01. The heat map finds its days by comparing these
// strings with the summary's dates, so the format has to match them exactly.
std::string homeDayKey(std::int64_t daysSinceEpoch) {
  return date::format("%F", date::sys_days{date::days{daysSinceEpoch}});
}

std::u16string dailyWordsText(const IStringLocalizer& localizer, std::optional<std::int64_t> words) {
  // No value means the count could not be had, which differs from a count of zero. Only exactly 1
  // takes the singular text; 0 takes the plural.
  if (!words) return localizer.localize("Home_DailyWordsUnavailable");
  return replaceFirstPlaceholder(localizer.localize(*words == 1 ? "Home_DailyWord" : "Home_DailyWords"),
                                 platform::formatGroupedInteger(*words));
}

// Builds a whole new record from the stored inputs and swaps it in if it differs, telling the
// caller whether it did. The open feedback dialog is the one part carried over from the old
// record, because it has no other home.
bool HomeViewModel::rebuildState() {
  const IStringLocalizer& l = services_.localizer;
  const HistoryPlaybackState playback = services_.playback ? services_.playback->state() : HistoryPlaybackState{};
  const std::optional<TranscriptionFeedbackUiState> openDialog = state_.feedback;
  const auto& summary = homeSnapshot_.summary;

  HomeUiState next;
  next.titleLeading = l.localize("Home_TitleLeading");
  next.titleProductName = std::u16string(applicationDisplayName());
  next.titleTrailing = l.localize("Home_TitleTrailing");
  next.previousTipLabel = l.localize("Home_PreviousTip");
  next.nextTipLabel = l.localize("Home_NextTip");
  next.carouselSlides = carouselSlides(l);

  auto& hotkeys = next.hotkeys;
  hotkeys.title = l.localize("Common_HotkeysTitle");
  hotkeys.dictationLabel = l.localize("Settings_DictationTitle");
  hotkeys.editCaption = l.localize("Home_HotkeysEditCaption");
  hotkeys.handsFreeLabel = l.localize("Home_HotkeysHandsFree");
  hotkeys.doubleTapLabel = l.localize("Settings_DoubleTap");
  if (!hotkeyConfiguration_.dictation.empty()) {
    const auto text = shortcutText(hotkeyConfiguration_, l);
    hotkeys.dictationShortcutText = text;
    // The hands-free row shows the same shortcut as dictation; its own label says it is a double
    // tap.
    hotkeys.handsFreeShortcutText = text;
    hotkeys.accessibleText = replaceFirstPlaceholder(l.localize("Home_HotkeysAccessible"), text);
    hotkeys.hasShortcut = true;
  }

  // Missing summary means loading: the metric texts stay empty, and the streak below is announced
  // as 0.
  next.metricsLoading = !summary.has_value();
  next.timeSaved.title = l.localize("Home_TimeSavedTitle");
  next.words.title = l.localize("Home_TotalWordsTitle");
  next.words.desktopLabel = l.localize("Home_Desktop");
  next.words.mobileLabel = l.localize("Home_Mobile");
  auto& streak = next.streak;
  streak.title = l.localize("Home_DailyStreakTitle");
  streak.lessLabel = l.localize("Home_Less");
  streak.moreLabel = l.localize("Home_More");
  streak.dailyWordsGeneration = dailyWordsGeneration_;
  auto& recent = next.recent;
  recent.title = l.localize("History_Title");
  recent.viewAllAction = actionUiState(l, "Home_ViewAllHistory", true, true, false);
  recent.emptyText = l.localize("Home_RecentRecordingsEmpty");
  recent.showMoreLabel = l.localize("History_ShowMore");
  recent.showLessLabel = l.localize("History_ShowLess");

  if (summary) {
    const double hours = summary->timeSavedSeconds / 3600.0;
    next.timeSaved.hoursText = formatHomeHours(hours);
    next.timeSaved.hoursUnit = l.localize("Home_HoursUnit");
    // An eighth of the hours, so a workday is 8 hours: 19440 seconds are 5.4 hours, 0.675 of a
    // workday, shown as 1. Three hours give 0.375, shown as 0 with the plural text.
    const std::int64_t workdays = roundHalfAwayFromZero(hours * 0.125);
    next.timeSaved.workdaysText =
        replaceFirstPlaceholder(l.localize(workdays == 1 ? "Home_WorkdaySingular" : "Home_WorkdayPlural"),
                                platform::formatGroupedInteger(workdays));
    next.words.totalWordsText = platform::formatGroupedInteger(summary->totalWords);
    std::int64_t desktop = 0;
    std::int64_t mobile = 0;
    for (const auto& source : summary->sources) {
      // Names are compared in lower case, and several sources of one group are added up. Words of
      // any other source count for neither side, though they may be part of the total.
      const auto name = asciiLowercase(source.source);
      if (name == "windows" || name == "macos") desktop = saturatingSum(desktop, source.words);
      if (name == "ios" || name == "android") mobile = saturatingSum(mobile, source.words);
    }
    // The percentages are taken of all words, the share below of desktop and mobile alone. With
    // 200 words in total, 60 desktop and 40 mobile, the texts are 30% and 20%, while the share is
    // 0.6.
    next.words.desktopPercentText = percentText(desktop, summary->totalWords);
    next.words.mobilePercentText = percentText(mobile, summary->totalWords);
    // Requiring a positive sum rules out a division by zero. The divisor is added up as doubles,
    // so it does not stop at the 64-bit limit as the saturated sum does.
    if (const std::int64_t both = saturatingSum(desktop, mobile); both > 0)
      next.words.desktopShare = static_cast<double>(desktop) / (static_cast<double>(desktop) + static_cast<double>(mobile));
    streak.accessibleText = replaceFirstPlaceholder(l.localize("Home_DailyStreakAccessible"),
                                                    platform::formatGroupedInteger(summary->currentStreakDays));
  } else {
    streak.accessibleText = replaceFirstPlaceholder(l.localize("Home_DailyStreakAccessible"), u"0");
  }

  // The heat map: 182 days ending today, down each column of seven.
  const std::int64_t today = todayUtcDays();
  const std::int64_t first = today - static_cast<std::int64_t>(homeHeatmapDays) + 1;
  std::unordered_map<std::string, const HomeHeatmapDay*> byDate;
  if (summary) {
    // The map points into the snapshot's summary, which stays put while the caller holds the
    // mutex. If a date occurs twice, emplace keeps the first.
    for (const auto& day : summary->heatmap) byDate.emplace(day.date, &day);
  }
  for (std::size_t r = 1; r < 7; r += 2) {
    // A column holds seven consecutive days, so a row has one weekday, that of day first + r. The
    // labels move with today: if today is a Wednesday, the first day is a Thursday and rows 1, 3
    // and 5 read Friday, Sunday and Tuesday.
    const date::weekday weekday{date::sys_days{date::days{first + static_cast<std::int64_t>(r)}}};
    streak.rowLabels[r] = l.localize(kWeekdayKeys[weekday.c_encoding()]);
  }
  streak.cells.reserve(homeHeatmapDays);
  // No month has number 0, so the first cell gets a month label too.
  unsigned previousMonth = 0;
  for (std::size_t i = 0; i < homeHeatmapDays; ++i) {
    const std::int64_t dayNumber = first + static_cast<std::int64_t>(i);
    const date::year_month_day ymd{date::sys_days{date::days{dayNumber}}};
    const unsigned month = static_cast<unsigned>(ymd.month());
    HomeHeatmapCellUiState cell;
    // Day 9, for example, lands in column 1, row 2.
    cell.column = static_cast<std::int32_t>(i / 7);
    cell.row = static_cast<std::int32_t>(i % 7);
    if (month != previousMonth) cell.monthLabel = l.localize(kMonthKeys[month - 1]);
    previousMonth = month;
    const auto found = byDate.find(homeDayKey(dayNumber));
    // Used for days the summary does not list. Its date is empty, so such a cell gets no key, no
    // date text and no word count, and hovering cannot match it.
    const HomeHeatmapDay empty;
    const HomeHeatmapDay& day = found == byDate.end() ? empty : *found->second;
    // The last seven cells also feed the week's values: indexes 175 to 181 go to slots 0 to 6,
    // with today in slot 6. Negative counts are raised to 0.
    if (i >= homeHeatmapDays - 7)
      next.timeSaved.lastSevenDaysWords[i - (homeHeatmapDays - 7)] = std::max<std::int64_t>(day.count, 0);
    // The level comes from outside and is held to the range 0 to 4.
    cell.level = std::clamp(day.level, 0, 4);
    cell.dayKey = day.date;
    if (!cell.dayKey.empty()) {
      cell.dateText = platform::formatMonthDay({static_cast<int>(ymd.year()), static_cast<int>(month),
                                                static_cast<int>(static_cast<unsigned>(ymd.day())), 0, 0, 0, 0})
                          .value_or(std::u16string());
      // The same limit as in hoverDay: a day without words gets its text here, without a request.
      // A day with words that is not cached keeps an empty text until it has been hovered and
      // answered.
      if (day.count <= 0) {
        cell.wordsText = dailyWordsText(l, 0);
      } else if (const auto cached = dailyWordsCache_.find(cell.dayKey); cached != dailyWordsCache_.end()) {
        cell.wordsText = dailyWordsText(l, cached->second);
      }
    }
    streak.cells.push_back(std::move(cell));
  }

  // The snapshot's own entries come first, and the summary's are used when those are empty. The
  // list is a copy, so sorting leaves the snapshot alone.
  if (summary || !homeSnapshot_.recentEntries.empty()) {
    auto entries =
        !homeSnapshot_.recentEntries.empty() || !summary ? homeSnapshot_.recentEntries : summary->recentEntries;
    // Newest first; entries with the same time keep their given order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const HistoryItem& a, const HistoryItem& b) { return a.createdAt > b.createdAt; });
    for (const auto& entry : entries) {
      if (recent.rows.size() == homeRecentEntryLimit) break;
      // Hidden entries are skipped without using up the limit, so an older entry moves up into the
      // place of a deleted one.
      if (hiddenEntryIds_.contains(entry.id)) continue;
      const auto confirmation = copyConfirmations_.find(entry.id);
      recent.rows.push_back(
          recordingRowUiState(entry, l, retryingEntryIds_.contains(entry.id), services_.retryService.isBusy(),
                              confirmation == copyConfirmations_.end() ? "" : confirmation->second, playback));
    }
  }

  // The dialog is made anew from the current entry but keeps its id, so commands and answers that
  // name it still match. If the entry is gone or has no server id, the dialog closes.
  if (openDialog) {
    const auto entry = findEntry(openDialog->entryId);
    if (entry && entry->serverEntryId) {
      auto dialog = feedbackUiState(*entry, l, openDialog->dialogId, services_.languages);
      dialog.saving = openDialog->saving;
      dialog.detailsExpanded = openDialog->detailsExpanded;
      dialog.errorText = openDialog->errorText;
      // feedbackUiState is not told about the running save, so the buttons are taken over from the
      // old dialog to keep their state until the answer comes.
      if (openDialog->saving) {
        dialog.closeAction = openDialog->closeAction;
        dialog.cancelAction = openDialog->cancelAction;
        dialog.saveAction = openDialog->saveAction;
      }
      next.feedback = std::move(dialog);
    }
  }

  // An equal record is thrown away, and the false result lets callers skip copying and publishing.
  if (next == state_) return false;
  state_ = std::move(next);
  return true;
}

}  // namespace murmurquill
