/*
 * Keeps one snapshot of the newest history entries and the backend's summary, and sends copies of
 * it to observers whenever either part changes. A mutex guards the snapshot and the fetch flags,
 * and is released before observers, the history store or the backend are called. Refresh and
 * reload both lead to a single read in flight, whose answer returns through a weak callback and
 * may start one more read. A history change updates the entries at once and forces a read when a
 * row was completed. Words of one day are not read directly but computed as the difference between
 * two overlapping windows.
 */
#include "Services/Home/HomeDataSession.h"

#include <date/date.h>

#include <algorithm>
#include <utility>

#include "platform/core/Clock.h"

namespace murmurquill {
namespace {

// A summary younger than this is not read again by `refresh`.
constexpr std::chrono::nanoseconds kFreshFor{59'999'999'999};
// The longest window the backend answers, so the oldest day whose words can be told.
constexpr std::int64_t kMaxDaysBack = homeSummaryDays - 1;
constexpr std::int64_t kMsPerDay = 86'400'000;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Expects digits only, which the caller checks first. The longest input is the four-digit year, so
// the value cannot overflow an int.
int digitsValue(std::string_view text) {
  int value = 0;
  for (const char c : text) value = value * 10 + (c - '0');
  return value;
}

// Only the canonical form counts: four-digit year, two-digit month and day, hyphens between,
// nothing around; and a day the calendar has.
std::optional<date::sys_days> parseCanonicalDay(std::string_view text) {
  // The length is tested first, which keeps the fixed indexes here and in the loop inside the
  // text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (const std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    if (!isDigit(text[i])) return std::nullopt;
  }
  const date::year_month_day ymd{date::year{digitsValue(text.substr(0, 4))},
                                 date::month{static_cast<unsigned>(digitsValue(text.substr(5, 2)))},
                                 date::day{static_cast<unsigned>(digitsValue(text.substr(8, 2)))}};
  // Digits alone do not make a day: "2023-02-29" passes the checks above and is refused here.
  if (!ymd.ok()) return std::nullopt;
  return date::sys_days{ymd};
}

// Gives the same yyyy-mm-dd form that parseCanonicalDay accepts, so days can be compared with
// heatmap dates as plain strings.
std::string dayText(date::sys_days day) { return date::format("%F", day); }

// For example, -1 ms gives -((1 + 86399999) / 86400000) = -1, which is 1969-12-31, where plain
// division would round to day 0.
date::sys_days todayUtc() {
  const std::int64_t ms = platform::systemTimeMs();
  // Floor, so instants before 1970 still fall on their own day.
  const std::int64_t days = ms >= 0 ? ms / kMsPerDay : -((-ms + kMsPerDay - 1) / kMsPerDay);
  return date::sys_days{date::days{days}};
}

}  // namespace

// Holds the session weakly, so an outstanding request does not keep it alive and an answer that
// comes after its end is dropped.
class HomeDataSession::SummaryCallback final : public IHomeSummaryCallback {
 public:
  explicit SummaryCallback(std::weak_ptr<HomeDataSession> session) : session_(std::move(session)) {}
  void complete(HomeSummaryResult result) override {
    if (const auto session = session_.lock()) session->applySummary(std::move(result));
  }

 private:
  std::weak_ptr<HomeDataSession> session_;
};

// One request for a day's words across its (up to) three reads. Whichever read the backend
// answers, the window knows from its own totals which one it was.
class HomeDataSession::DailyWordsWindow final : public IHomeSummaryCallback {
 public:
  // Travels from one read to the next. spanDays counts from the requested day through today,
  // longerTotal belongs to the window that includes the requested day, and shorterTotal to the one
  // starting a day later.
  struct State {
    std::weak_ptr<HomeDataSession> session;
    std::uint32_t spanDays = 1;
    std::string date;
    std::string nextDate;
    std::unique_ptr<IDailyWordsCallback> callback;
    std::optional<std::int64_t> shorterTotal;
    std::optional<std::int64_t> longerTotal;
    std::optional<std::string> statsUpdatedAt;
  };

  explicit DailyWordsWindow(State state) : state_(std::move(state)) {}
  // A backend that drops the request unanswered must not leave the caller waiting.
  ~DailyWordsWindow() override { answer(std::nullopt); }

  void complete(HomeSummaryResult result) override {
    State& s = state_;
    // The totals gathered so far tell the reads apart: none yet means the first, shorter window,
    // only the shorter one means the longer window, and both mean the repeated shorter one.
    const bool expectsRequestedDay = s.spanDays == 1 || (s.shorterTotal && !s.longerTotal);
    const std::string& expectedFirst = expectsRequestedDay ? s.date : s.nextDate;
    const auto session = s.session.lock();
    // The first heatmap date proves where the window starts. If the UTC day changes between reads,
    // the start shifts and the request ends without a number.
    if (!session || !result.summary || result.summary->heatmap.empty() ||
        result.summary->heatmap.front().date != expectedFirst || result.summary->totalWords < 0) {
      answer(std::nullopt);
      return;
    }
    const HomeSummary& summary = *result.summary;
    if (s.spanDays == 1) {
      answer(summary.totalWords);
      return;
    }
    // The shorter window is read twice, around the longer one, to notice words counted in between.
    // With totals 120, 150 and 120 and an equal statsUpdatedAt the day has 30 words; if the last
    // read gives 125, there is no answer.
    if (s.longerTotal) {
      const bool agree = summary.totalWords == s.shorterTotal && summary.statsUpdatedAt == s.statsUpdatedAt &&
                         *s.longerTotal >= summary.totalWords;
      answer(agree ? std::optional<std::int64_t>(*s.longerTotal - summary.totalWords) : std::nullopt);
      return;
    }
    std::int32_t nextDays = 0;
    if (expectsRequestedDay) {
      s.longerTotal = summary.totalWords;
      nextDays = static_cast<std::int32_t>(s.spanDays) - 1;
    } else {
      s.shorterTotal = summary.totalWords;
      s.statsUpdatedAt = summary.statsUpdatedAt;
      nextDays = static_cast<std::int32_t>(s.spanDays);
    }
    // Taken before the state moves on. Moving it also empties this object's callback, so its
    // destructor stays silent and the next window owes the answer.
    IHomeSummaryService& summaries = session->summaries_;
    auto next = std::make_unique<DailyWordsWindow>(std::move(state_));
    summaries.readHomeSummary(nextDays, 0, std::move(next));
  }

 private:
  // The callback is moved out before it is called, so it runs at most once, even though the
  // destructor comes here again.
  void answer(std::optional<std::int64_t> words) {
    if (!state_.callback) return;
    auto callback = std::move(state_.callback);
    callback->complete(words);
  }

  State state_;
};

// Subscribing needs shared_from_this, which works only once a shared_ptr owns the session, so it
// cannot happen in the constructor.
std::shared_ptr<HomeDataSession> HomeDataSession::create(IHomeSummaryService& summaries, IHistoryStore& history) {
  std::shared_ptr<HomeDataSession> session(new HomeDataSession(summaries, history));
  session->start();
  return session;
}

HomeDataSession::HomeDataSession(IHomeSummaryService& summaries, IHistoryStore& history)
    : summaries_(summaries), history_(history) {
  snapshot_.recentEntries = history_.recentEntries(static_cast<std::uint32_t>(homeRecentEntryLimit));
}

HomeDataSession::~HomeDataSession() {
  historyConnection_.reset();
  observers_.close();
}

void HomeDataSession::start() {
  historyConnection_ = history_.addObserver(std::weak_ptr<IHistoryStoreObserver>(shared_from_this()));
}

HomeSnapshot HomeDataSession::snapshot() const {
  std::lock_guard lock(mutex_);
  return snapshot_;
}

ObserverConnection HomeDataSession::addObserver(std::weak_ptr<IHomeDataObserver> observer) {
  return observers_.add(observer);
}

void HomeDataSession::refresh() { fetchSummary(false); }

void HomeDataSession::reload() { fetchSummary(true); }

void HomeDataSession::fetchSummary(bool force) {
  HomeSnapshot copy;
  {
    std::lock_guard lock(mutex_);
    if (snapshot_.loading) {
      // A forced read asked for during a running one is remembered as a flag, so several such
      // calls lead to one further read. An unforced call is simply covered by the answer on its
      // way.
      if (force) reloadPending_ = true;
      return;
    }
    // Age is measured on the steady clock, so setting the system time does not affect it. A failed
    // read leaves lastFetchTime_ alone.
    const bool fresh = snapshot_.summary && lastFetchTime_ && platform::steadyNow() - *lastFetchTime_ <= kFreshFor;
    if (!force && fresh) return;
    snapshot_.loading = true;
    copy = snapshot_;
  }
  observers_.notify(&IHomeDataObserver::onHomeDataChanged, copy);
  summaries_.readHomeSummary(homeSummaryDays, 0, std::make_unique<SummaryCallback>(weak_from_this()));
}

// A failed read changes only the outcome and keeps the previous summary, so observers still have
// figures to show.
void HomeDataSession::applySummary(HomeSummaryResult result) {
  HomeSnapshot copy;
  bool again = false;
  {
    std::lock_guard lock(mutex_);
    snapshot_.loading = false;
    snapshot_.lastOutcome = result.outcome;
    if (result.summary) {
      // The summary's own entries are replaced by the local ones, keeping both lists in the
      // snapshot equal.
      result.summary->recentEntries = snapshot_.recentEntries;
      snapshot_.summary = std::move(result.summary);
      snapshot_.lastOutcome = HomeSummaryOutcome::succeeded;
      lastFetchTime_ = platform::steadyNow();
    } else if (snapshot_.lastOutcome == HomeSummaryOutcome::succeeded) {
      // A reply without a summary is never a success, whatever it claims.
      snapshot_.lastOutcome = HomeSummaryOutcome::failed;
    }
    again = std::exchange(reloadPending_, false);
    copy = snapshot_;
  }
  observers_.notify(&IHomeDataObserver::onHomeDataChanged, copy);
  // Runs after loading was cleared, as fetchSummary would otherwise only set the flag again.
  if (again) fetchSummary(true);
}

void HomeDataSession::onHistoryChanged(const HistoryChange& change) {
  auto recent = history_.recentEntries(static_cast<std::uint32_t>(homeRecentEntryLimit));
  HomeSnapshot copy;
  {
    std::lock_guard lock(mutex_);
    snapshot_.recentEntries = std::move(recent);
    if (snapshot_.summary) snapshot_.summary->recentEntries = snapshot_.recentEntries;
    copy = snapshot_;
  }
  observers_.notify(&IHomeDataObserver::onHomeDataChanged, copy);
  // The backend's summary changes with a transcript that was completed; a pending row, an
  // attached id or metadata change nothing it counts.
  if (change.completedRow()) fetchSummary(true);
}

void HomeDataSession::requestDailyWords(std::string day, std::unique_ptr<IDailyWordsCallback> callback) {
  if (!callback) return;
  const auto parsed = parseCanonicalDay(day);
  if (!parsed) {
    callback->complete(std::nullopt);
    return;
  }
  // Zero means today. Future days are refused, as are days before the longest window.
  const std::int64_t distance = (todayUtc() - *parsed).count();
  if (distance < 0 || distance > kMaxDaysBack) {
    callback->complete(std::nullopt);
    return;
  }
  DailyWordsWindow::State state;
  state.session = weak_from_this();
  state.spanDays = static_cast<std::uint32_t>(distance + 1);
  state.nextDate = dayText(*parsed + date::days{1});
  state.date = std::move(day);
  state.callback = std::move(callback);
  // Today needs a single one-day read. A day three days back starts with 3 days, then reads 4,
  // then 3 again.
  const auto days = static_cast<std::int32_t>(std::max<std::int64_t>(distance, 1));
  summaries_.readHomeSummary(days, 0, std::make_unique<DailyWordsWindow>(std::move(state)));
}

}  // namespace murmurquill
