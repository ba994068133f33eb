#include "platform/core/TextFind.h"

#include <unicode/coll.h>
#include <unicode/stsearch.h>
#include <unicode/tblcoll.h>

#include <memory>

#include "platform/core/LocaleOverrideAccess.h"

namespace murmurquill::platform {

bool containsIgnoringCaseAndMarks(std::u16string_view text, std::u16string_view query) {
  if (query.empty() || text.empty()) return false;
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString pattern(false, query.data(), static_cast<int32_t>(query.size()));
  const icu::UnicodeString target(false, text.data(), static_cast<int32_t>(text.size()));
  std::unique_ptr<icu::Collator> base(icu::Collator::createInstance(effectiveUserLocale(), status));
  auto* collator = dynamic_cast<icu::RuleBasedCollator*>(base.get());
  if (U_FAILURE(status) || !collator) return false;
  // Primary strength: base letters only, so neither case nor accents tell two texts apart.
  collator->setStrength(icu::Collator::PRIMARY);
  icu::StringSearch search(pattern, target, collator, nullptr, status);
  if (U_FAILURE(status)) return false;
  const int32_t found = search.first(status);
  return U_SUCCESS(status) && found != USEARCH_DONE;
}

}  // namespace murmurquill::platform
