#pragma once
// The process-wide table of the bound ICU library that the Unicode text services use.
//
// 1. `icuFunctions` binds the library once, on first use, under the thread-safe initialisation of a
//    function static; the table is read-only afterwards and lives until the process exits, when the
//    library is released.
// 2. The library is kept only when all fourteen entry points are present and a probe succeeds (an
//    NFC instance, and a character break iterator over an empty text in the root locale). Otherwise
//    the table is empty (null module, null entry points), which makes every Unicode text service
//    take its fallback or refuse. A failed binding is not reported.
// 3. `ubrkSetText` is bound besides when the library has it, and is not one of the fourteen: without
//    it the segmentation services open an iterator for every call instead of reusing one.

#include "platform/unicode/Icu.h"

#include <memory>

namespace murmurquill {

struct IcuFunctions {
  std::shared_ptr<const platform::unicode::icu::IcuLibrary> module;
  platform::unicode::icu::UbrkOpenFn ubrkOpen = nullptr;
  platform::unicode::icu::UbrkCloseFn ubrkClose = nullptr;
  platform::unicode::icu::UbrkFirstFn ubrkFirst = nullptr;
  platform::unicode::icu::UbrkNextFn ubrkNext = nullptr;
  platform::unicode::icu::UbrkLastFn ubrkLast = nullptr;
  platform::unicode::icu::UbrkPreviousFn ubrkPrevious = nullptr;
  platform::unicode::icu::UbrkSetTextFn ubrkSetText = nullptr;  // optional, see 3.
  platform::unicode::icu::UIsalnumFn uIsalnum = nullptr;
  platform::unicode::icu::UIsUWhiteSpaceFn uIsUWhiteSpace = nullptr;
  platform::unicode::icu::UCharTypeFn uCharType = nullptr;
  platform::unicode::icu::UHasBinaryPropertyFn uHasBinaryProperty = nullptr;
  platform::unicode::icu::UGetIntPropertyValueFn uGetIntPropertyValue = nullptr;
  platform::unicode::icu::Unorm2GetNfcInstanceFn unorm2GetNfcInstance = nullptr;
  platform::unicode::icu::Unorm2NormalizeFn unorm2Normalize = nullptr;
  platform::unicode::icu::UStrToLowerFn uStrToLower = nullptr;

  // True when the library is bound (every entry point is then set).
  bool bound() const noexcept { return module != nullptr; }
};

// Binds `library` (null = not loaded): all fourteen entry points and the probe, else an empty table
// and the library handle dropped.
IcuFunctions loadIcuFunctions(std::shared_ptr<const platform::unicode::icu::IcuLibrary> library);

// Loads the system's ICU and binds it as above.
IcuFunctions loadIcuFunctions();

// The process-wide table, bound on first call.
const IcuFunctions& icuFunctions();

}  // namespace murmurquill
