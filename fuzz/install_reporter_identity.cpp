// The install reporter's readers of outside input: the identity file the online installer left
// beside the setup's result file, and the command line the full setup passes (NUL-separated here).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Services/Analytics/Client/AnalyticsIdentity.h"
#include "Services/Analytics/Client/LaunchContext.h"
#include "fuzz/FuzzScratch.h"
#include "install-reporter/Core/InstallReporter.h"

// The same bytes go through two readers in turn, first as a file on disk, then as an argument
// list. Either may yield nothing; only values actually returned are checked, and one that breaks a
// rule aborts the run. The folder is shared by all runs, and the file is overwritten in each.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace murmurquill;
  using namespace murmurquill::install_reporter;
  static const auto folder = fuzz::makeScratchFolder("install-reporter-identity");
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto file = folder / "result.ini.identity";
  // The temporary stream closes with this statement, so the read below sees the complete file.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  const auto identity = readContextIdentity(file);
  for (const auto* id : {&identity.installFlowId, &identity.attemptId}) {
    if (*id && (*id)->size() != 36) std::abort();
  }
  if (identity.anonymousId && !isUsableAnonymousDistinctId(*identity.anonymousId)) std::abort();
  for (const auto& [key, value] : identity.webAttribution) {
    if (!isValidLaunchContextValue(key, value)) std::abort();
  }

  // Starting with one item keeps back() valid: "a\0b" gives "a" and "b", while empty input gives
  // one empty item.
  std::vector<std::string> items(1);
  for (const char c : text) {
    if (c == '\0') {
      items.emplace_back();
    } else {
      items.back().push_back(c);
    }
  }
  if (const auto arguments = parseInstallerReportArguments(items)) {
    if (arguments->durationMs < 0 || !isReporterToken(arguments->stage)) std::abort();
  }
  return 0;
}
