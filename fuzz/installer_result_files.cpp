// The files the installer reads back after others wrote them: the full setup's "result.ini"
// (judged against an attempt) and "last-failure.json".

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "installer/Core/ContextFiles.h"
#include "installer/Core/InstallerEvents.h"
#include "installer/Core/SavedFailure.h"
#include "platform/fs/ProfileStrings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace murmurquill;
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const auto record = installer::judgeInstallationResult(text, "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", "1.2.3",
                                                           "/nonexistent/MurmurQuill.exe");
    // A failure is reported only with a reported result.
    if (record.reportedFailure && !record.reported) std::abort();
  } catch (const installer::InstallationDiagnosticError&) {
  }
  if (platform::fs::profileString(text, "installation", "attempt_id", "", 64).size() > 63) std::abort();
  (void)installer::parseSavedFailure(text);
  return 0;
}
