// The shipped string tables: the localization catalogue ("<ui language>.json") the shell reads at
// start, which a damaged install or an edited file can make anything. Input: the file's bytes.
//
// Besides memory and undefined-behaviour faults, a finding is a failure other than the errors the
// localizer names (a missing file, the JSON library's parse and type errors), or a text that does
// not read back as the catalogue's member: every member's text, converted back to UTF-8, is the
// member's value, and a key the catalogue lacks shows as itself.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "fuzz/FuzzScratch.h"
#include "platform/core/Utf.h"

namespace {

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "string_catalog: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace murmurquill;
  static const std::filesystem::path file = fuzz::makeScratchFolder("string-catalog") / "en-US.json";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::unique_ptr<JsonStringLocalizer> localizer;
  try {
    localizer = std::make_unique<JsonStringLocalizer>(file);
  } catch (const nlohmann::json::exception&) {
    return 0;
  } catch (const std::runtime_error&) {
    return 0;
  } catch (...) {
    finding("a failure the localizer does not name");
  }
  const auto document = nlohmann::json::parse(data, data + size, nullptr, false, false);
  if (document.is_discarded() || !document.is_object()) finding("a catalogue the parser refuses was taken");
  for (const auto& [key, value] : document.items()) {
    if (!value.is_string()) finding("a member that is not a text was taken");
    if (platform::utf16ToUtf8(localizer->localize(key)) != value.get<std::string>()) {
      finding("a member's text does not read back as its value");
    }
  }
  constexpr std::string_view absent = "Fuzz_KeyNoCatalogueHolds_7f3a";
  if (!document.contains(absent) && localizer->localize(absent) != u"Fuzz_KeyNoCatalogueHolds_7f3a") {
    finding("an unknown key does not show as itself");
  }
  return 0;
}
