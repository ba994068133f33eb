// Reply bodies of the backend's account endpoints, read as their callers read them: the support
// feedback reply, and the privacy settings reply (the same text is also the privacy file an
// earlier run kept).

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Services/Backend/PrivacySettings.h"
#include "Services/Backend/SupportFeedback.h"
#include "Services/Backend/ToneSelections.h"
#include "fuzz/FuzzScratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace murmurquill;
  namespace fs = std::filesystem;
  // A malformed tone file writes a diagnostic line; the target checks what the readers answer.
  static const bool quiet = (fuzz::discardDiagnosticLines(), true);
  (void)quiet;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)feedbackAccepted(body, "");
  (void)feedbackAccepted(body, "0f8fad5b-d9cb-469f-a165-70867728950e");
  try {
    (void)parsePrivacySettings(nlohmann::json::parse(body));
  } catch (const nlohmann::json::exception&) {
    // The caller treats a reply it cannot read as no answer.
  }
  static const fs::path folder = fuzz::makeScratchFolder("account");
  fs::create_directories(folder);
  for (const auto* name : {"privacy.json", "tones.json"}) {
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
  }
  (void)readPrivacyFile(folder);
  (void)loadToneSelections(folder / "tones.json");
  return 0;
}
