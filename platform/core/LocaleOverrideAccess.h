#pragma once
// Shared inside platform/core only: the ICU locale that stands for the user's default locale,
// with a test's `ScopedLocaleOverride` applied. Included by source files, never by headers.

#include <unicode/locid.h>

namespace murmurquill::platform {

icu::Locale effectiveUserLocale();

}  // namespace murmurquill::platform
