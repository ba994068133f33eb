// The recording output-mute state file ("output-mute-state.json" in the account's folder), left
// behind by a process that ended while it had other applications muted and read by the next mute
// to unmute them. Input: the file's bytes.
//
// Besides memory and undefined-behaviour faults (the reader may throw nothing), a finding is a
// session listed with an endpoint or session id the file did not give as a string of the entry:
// each listed pair must appear in the file's text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "Services/Audio/RecordingOutputMute.h"
#include "fuzz/FuzzScratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace murmurquill;
  static const std::filesystem::path file =
      fuzz::makeScratchFolder("output-mute") / std::string(recordingOutputMuteStateFileName);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const auto entries = readRecordingOutputMuteState(file);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& [endpoint, session] : entries) {
    // A listed value comes from the file: without escapes it appears there as it stands.
    for (const std::string* value : {&endpoint, &session}) {
      if (text.find('\\') == std::string_view::npos && text.find(*value) == std::string_view::npos) {
        std::fprintf(stderr, "output_mute_state: a listed value the file does not hold: %s\n", value->c_str());
        std::abort();
      }
    }
  }
  return 0;
}
