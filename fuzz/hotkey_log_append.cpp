// The hotkey diagnostic log reading its own lines: before each batch the writer looks at what the
// log file already holds (a writer killed in the middle of its batch, another process's batches,
// bytes of anything) to decide whether to rotate and whether its batch must start a new line.
// Input: the current log file's bytes.
//
// Besides memory and undefined-behaviour faults, a finding is a batch that is not written, or
// that does not land whole on lines of its own: after it, the file is the old bytes (ended by a
// line break when they ended inside a line) and then the batch, or, when both do not fit under
// the cap, the old bytes moved to the first generation and the batch alone.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Services/Foundation/Diagnostics/HotkeyDiagnosticLog.h"
#include "fuzz/FuzzScratch.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "hotkey_log_append: %s\n", what);
  std::abort();
}

std::string bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void clear(const fs::path& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) fs::remove(entry.path(), ec);
}

constexpr std::uint64_t cap = 8192;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace murmurquill;
  static const fs::path folder = fuzz::makeScratchFolder("hotkey-log");
  static HotkeyDiagnosticLog log(folder, cap);
  static const HotkeyDiagnosticEvent batch[2] = {
      {"input", 1, 1765872000000, 7, 100, 0, 1, 2, 3, {}},
      {"gesture", 2, 1765872000040, 7, 140, 5, 0, 0, 0, {}},
  };
  const fs::path current = folder / HotkeyDiagnosticLog::fileName;
  // What the batch writes on its own: the same records into an empty folder.
  static const std::string written = [&] {
    clear(folder);
    if (!log.writeBatch(batch, 2)) finding("a batch into an empty folder is not written");
    return bytesOf(current);
  }();

  clear(folder);
  const std::string old(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(current, std::ios::binary | std::ios::trunc);
    out << old;
  }
  if (!log.writeBatch(batch, 2)) finding("the batch is not written");
  const std::string now = bytesOf(current);
  const bool openLine = !old.empty() && old.back() != '\n';
  if (old.size() + written.size() > cap) {
    if (bytesOf(folder / (std::string(HotkeyDiagnosticLog::fileName) + ".1")) != old) {
      finding("the old bytes are not what the first generation holds");
    }
    if (now != written) finding("the batch is not alone in the new file");
  } else if (now != old + (openLine ? "\n" : "") + written) {
    finding("the batch is not appended whole on lines of its own");
  }
  return 0;
}
