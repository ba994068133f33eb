// The account's learned languages from the backend's user settings, and the account check of a
// token's payload.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "Services/Backend/LearnedLanguages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    (void)murmurquill::parseLearnedLanguages(text);
  } catch (const std::exception&) {
  }
  try {
    (void)murmurquill::tokenMatchesAccount(text, "user_1");
  } catch (const std::exception&) {
  }
  return 0;
}
