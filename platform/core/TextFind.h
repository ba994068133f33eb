#pragma once
// Finding a text inside another as a reader of the user's language would: case and diacritics
// ignored ("Café" finds "cafe"), using the user's default locale (a `ScopedLocaleOverride`'s in
// tests). Thread-safe; failures (a text that is not valid UTF-16, a locale without collation
// data) are "not found", never exceptions.

#include <string_view>

namespace murmurquill::platform {

bool containsIgnoringCaseAndMarks(std::u16string_view text, std::u16string_view query);

}  // namespace murmurquill::platform
