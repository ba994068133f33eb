/*
 * Fills a table of ICU function pointers from a loaded library, tries it out, and hands back
 * either a complete table or an empty one. The library handle is stored last, so a table that
 * reports itself bound has passed each check.
 */
#include "Services/Foundation/Text/IcuFunctions.h"

#include <algorithm>
#include <iterator>

namespace murmurquill {
namespace {

// The slot's type decides the signature the symbol is called with. Nothing verifies that name and
// slot belong together, so a mismatched pair would compile and fail at the call.
template <class Fn>
bool bind(const platform::unicode::icu::IcuLibrary& library, const char* name, Fn& slot) {
  slot = reinterpret_cast<Fn>(library.entryPoint(name));
  return slot != nullptr;
}

// Calls entry points without null checks, so it may run only after all the required ones are
// bound.
bool probe(const IcuFunctions& table) {
  platform::unicode::icu::UErrorCode status = platform::unicode::icu::kZeroError;
  const auto* normalizer = table.unorm2GetNfcInstance(&status);
  if (!platform::unicode::icu::isSuccess(status) || normalizer == nullptr) return false;
  static constexpr char16_t kEmpty[] = u"";
  // ICU functions return at once when handed a failed status, so each call starts from a fresh
  // one.
  status = platform::unicode::icu::kZeroError;
  auto* iterator = table.ubrkOpen(platform::unicode::icu::kBreakCharacter, "root", kEmpty, 0, &status);
  // Closed before the status is judged, so an iterator returned along with an error is not leaked.
  if (iterator != nullptr) table.ubrkClose(iterator);
  return platform::unicode::icu::isSuccess(status) && iterator != nullptr;
}

}  // namespace

IcuFunctions loadIcuFunctions(std::shared_ptr<const platform::unicode::icu::IcuLibrary> library) {
  if (!library) return {};
  IcuFunctions table;
  const auto& lib = *library;
  // Every symbol is looked up, so a missing one does not leave the others unbound.
  const bool bound[] = {
      bind(lib, "ubrk_open", table.ubrkOpen),
      bind(lib, "ubrk_close", table.ubrkClose),
      bind(lib, "ubrk_first", table.ubrkFirst),
      bind(lib, "ubrk_next", table.ubrkNext),
      bind(lib, "ubrk_last", table.ubrkLast),
      bind(lib, "ubrk_previous", table.ubrkPrevious),
      bind(lib, "u_isalnum", table.uIsalnum),
      bind(lib, "u_isUWhiteSpace", table.uIsUWhiteSpace),
      bind(lib, "u_charType", table.uCharType),
      bind(lib, "u_hasBinaryProperty", table.uHasBinaryProperty),
      bind(lib, "u_getIntPropertyValue", table.uGetIntPropertyValue),
      bind(lib, "unorm2_getNFCInstance", table.unorm2GetNfcInstance),
      bind(lib, "unorm2_normalize", table.unorm2Normalize),
      bind(lib, "u_strToLower", table.uStrToLower),
  };
  const bool all = std::all_of(std::begin(bound), std::end(bound), [](bool b) { return b; });
  if (!all || !probe(table)) return {};
  // The result is ignored on purpose: a null slot is a valid outcome for this entry.
  bind(lib, "ubrk_setText", table.ubrkSetText);
  table.module = std::move(library);
  return table;
}

IcuFunctions loadIcuFunctions() { return loadIcuFunctions(platform::unicode::icu::IcuLibrary::load()); }

const IcuFunctions& icuFunctions() {
  static const IcuFunctions table = loadIcuFunctions();
  return table;
}

}  // namespace murmurquill
