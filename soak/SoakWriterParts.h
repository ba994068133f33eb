#pragma once
// What the soak's writers share: the checks' common pieces and the makers of every writer, which
// `makeSoakWriters` lists in the order the soak runs them. Private to the soak program.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "soak/SoakWriters.h"

namespace murmurquill::soak {

namespace fs = std::filesystem;

[[noreturn]] inline void stop(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(3);
}

// The value the cycle's child was writing when it was killed: the one after its last
// acknowledgement, or its first.
inline std::uint64_t inFlight(std::uint64_t firstValue, const std::vector<std::uint64_t>& acked) {
  return acked.empty() ? firstValue : acked.back() + 1;
}

// The values a state replaced whole may hold after a kill: the newest save acknowledged in this
// cycle, or the save in flight when the child died. A cycle killed before its first
// acknowledgement may also leave what the previous check found: a save still in flight at the
// previous kill may have landed there, after the last acknowledgement.
class KilledSaveWindow {
 public:
  bool allows(std::uint64_t value, std::uint64_t firstValue, const std::vector<std::uint64_t>& acked) const {
    if (value == inFlight(firstValue, acked)) return true;
    if (!acked.empty()) return value == acked.back();
    return found_ && value == *found_;
  }
  void noteFound(std::uint64_t value) { found_ = value; }
  // The state holds no earlier save any more.
  void forget() { found_.reset(); }

 private:
  std::optional<std::uint64_t> found_;
};

inline std::size_t countNamesContaining(const fs::path& folder, std::string_view part) {
  std::size_t count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().filename().string().find(part) != std::string::npos) ++count;
  }
  return count;
}

// The value a run of decimal digits spells; none for anything else or more than 19 digits.
inline std::optional<std::uint64_t> digitsValue(std::string_view text) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::stoull(std::string(text));
}

// A clipboard id (the store names files only by these) that carries `value`.
inline std::string soakClipId(std::uint64_t value) {
  char tail[13];
  std::snprintf(tail, sizeof tail, "%012llx", static_cast<unsigned long long>(value & 0xffffffffffffULL));
  return std::string("00000000-0000-4000-8000-") + tail;
}

// The makers, one a writer, each in the file of its kind.
std::unique_ptr<SoakWriter> makeHistoryWriter();
std::unique_ptr<SoakWriter> makeDictationTranscriptWriter();
std::unique_ptr<SoakWriter> makeNotesWriter();
std::unique_ptr<SoakWriter> makePreferencesWriter();
std::unique_ptr<SoakWriter> makeRecordingWriter();
std::unique_ptr<SoakWriter> makeOutboxWriter();
std::unique_ptr<SoakWriter> makeFlagCacheWriter();
std::unique_ptr<SoakWriter> makeRecoveryRecordWriter();
std::unique_ptr<SoakWriter> makeHotkeyLogWriter();
std::unique_ptr<SoakWriter> makeCredentialWriter();
std::unique_ptr<SoakWriter> makeToneSelectionsWriter();
std::unique_ptr<SoakWriter> makeAccountFileWriter();
std::unique_ptr<SoakWriter> makeLoginStartupWriter(bool autostart);
std::unique_ptr<SoakWriter> makeActivationStateWriter();
std::unique_ptr<SoakWriter> makeInstallerSavedFailureWriter();
std::unique_ptr<SoakWriter> makeLauncherRecoveryWriter();
std::unique_ptr<SoakWriter> makeLauncherHandoffWriter();
std::unique_ptr<SoakWriter> makeStartupEvidenceWriter(bool snapshot);
std::unique_ptr<SoakWriter> makeGrowthWriter();
std::unique_ptr<SoakWriter> makePairStoreWriter();
std::unique_ptr<SoakWriter> makeDiagnosticLogWriter();
std::unique_ptr<SoakWriter> makeEnvelopeCacheWriter();
std::unique_ptr<SoakWriter> makeValidationStatusWriter();
std::unique_ptr<SoakWriter> makeClipboardClipWriter();
std::unique_ptr<SoakWriter> makeLauncherLogWriter();
std::unique_ptr<SoakWriter> makeUpdateActivationWriter();
std::vector<std::unique_ptr<SoakWriter>> makeWholeStateWriters();

}  // namespace murmurquill::soak
