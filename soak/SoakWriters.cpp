// The writers the soak runs, in their order; each is made in the file of its kind
// (SoakDataWriters.cpp, SoakAccountWriters.cpp, SoakLauncherWriters.cpp, SoakLogWriters.cpp,
// SoakWholeStates.cpp).

#include "soak/SoakWriterParts.h"

namespace murmurquill::soak {

// Builds new writers on each call and gives the caller sole ownership of them. Writers such as the
// whole-state ones remember the last acknowledged value between checks, so one list has to serve
// all cycles of a run: a fresh writer whose cycle acknowledged nothing would accept a state that
// has vanished.
std::vector<std::unique_ptr<SoakWriter>> makeSoakWriters() {
  std::vector<std::unique_ptr<SoakWriter>> writers;
  writers.push_back(makeHistoryWriter());
  writers.push_back(makeDictationTranscriptWriter());
  writers.push_back(makeNotesWriter());
  writers.push_back(makePreferencesWriter());
  writers.push_back(makeRecordingWriter());
  writers.push_back(makeOutboxWriter());
  writers.push_back(makeFlagCacheWriter());
  writers.push_back(makeRecoveryRecordWriter());
  writers.push_back(makeHotkeyLogWriter());
  writers.push_back(makeCredentialWriter());
  writers.push_back(makeToneSelectionsWriter());
  writers.push_back(makeAccountFileWriter());
  // One maker fills two entries, one for each value of its autostart flag.
  writers.push_back(makeLoginStartupWriter(false));
  writers.push_back(makeLoginStartupWriter(true));
  writers.push_back(makeActivationStateWriter());
  writers.push_back(makeInstallerSavedFailureWriter());
  writers.push_back(makeLauncherRecoveryWriter());
  writers.push_back(makeLauncherHandoffWriter());
  writers.push_back(makeStartupEvidenceWriter(false));
  writers.push_back(makeStartupEvidenceWriter(true));
  writers.push_back(makeGrowthWriter());
  writers.push_back(makePairStoreWriter());
  writers.push_back(makeDiagnosticLogWriter());
  writers.push_back(makeEnvelopeCacheWriter());
  writers.push_back(makeValidationStatusWriter());
  writers.push_back(makeClipboardClipWriter());
  writers.push_back(makeLauncherLogWriter());
  writers.push_back(makeUpdateActivationWriter());
  // Each row of the whole-state table becomes its own writer, so a new row joins the list without
  // a change here: its seven rows follow the 28 entries above, making 35. The reference lets the
  // move empty the temporary vector's pointers, which cannot be copied.
  for (auto& writer : makeWholeStateWriters()) writers.push_back(std::move(writer));
  return writers;
}

}  // namespace murmurquill::soak
