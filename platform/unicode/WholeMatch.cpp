/*
 * Looks up ICU's regex functions at run time, compiles the pattern once in the constructor and
 * runs each match on that one compiled object. A non-null `regex` in the state is the mark of
 * success the other methods go by, set only after the functions were found and the pattern
 * compiled. A match changes the text held by the shared object, hence the mutex.
 */
#include "platform/unicode/WholeMatch.h"

#include <limits>

#include "platform/unicode/Icu.h"

namespace murmurquill::platform::unicode {

struct WholeMatch::State {
  // Keeps the library loaded for as long as the function pointers below may be called.
  std::shared_ptr<const icu::IcuLibrary> library;
  icu::URegularExpression* regex = nullptr;
  icu::UregexCloseFn close = nullptr;
  icu::UregexSetTextFn setText = nullptr;
  icu::UregexMatchesFn matches = nullptr;
};

WholeMatch::WholeMatch(std::u16string_view pattern) : state_(std::make_unique<State>()) {
  auto library = icu::IcuLibrary::load();
  if (!library) return;
  auto open = reinterpret_cast<icu::UregexOpenFn>(library->entryPoint("uregex_open"));
  state_->close = reinterpret_cast<icu::UregexCloseFn>(library->entryPoint("uregex_close"));
  state_->setText = reinterpret_cast<icu::UregexSetTextFn>(library->entryPoint("uregex_setText"));
  state_->matches = reinterpret_cast<icu::UregexMatchesFn>(library->entryPoint("uregex_matches"));
  if (!open || !state_->close || !state_->setText || !state_->matches) return;
  icu::UErrorCode status = icu::kZeroError;
  auto* regex = open(pattern.data(), static_cast<std::int32_t>(pattern.size()), 0, nullptr, &status);
  if (!icu::isSuccess(status)) {
    if (regex) state_->close(regex);
    return;
  }
  state_->regex = regex;
  state_->library = std::move(library);
}

WholeMatch::~WholeMatch() {
  if (state_->regex) state_->close(state_->regex);
}

bool WholeMatch::compiled() const noexcept { return state_->regex != nullptr; }

bool WholeMatch::matches(std::u16string_view text) const {
  if (!state_->regex || text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return false;
  std::lock_guard lock(mutex_);
  icu::UErrorCode status = icu::kZeroError;
  state_->setText(state_->regex, text.data(), static_cast<std::int32_t>(text.size()), &status);
  if (!icu::isSuccess(status)) return false;
  const bool whole = state_->matches(state_->regex, 0, &status) != 0;
  // The text is the caller's: the pattern must not keep pointing at it.
  icu::UErrorCode cleared = icu::kZeroError;
  // Static because the pattern keeps this address after the call returns.
  static const char16_t empty = 0;
  // Uses its own status: ICU functions do nothing when handed a failed one, so after a failed
  // match `status` would leave the caller's text attached.
  state_->setText(state_->regex, &empty, 0, &cleared);
  return icu::isSuccess(status) && whole;
}

}  // namespace murmurquill::platform::unicode
