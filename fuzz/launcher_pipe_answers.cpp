// What the launcher writes on the application-link pipe, read as the application's link reads it:
// the bytes arrive in reads of the sizes the input's first byte chooses, and the link waits for the
// answers to its requests "1", "2", ... in turn, passing over event lines and stale answers. The
// first answer is also checked as the handshake.
//
// Besides memory and undefined-behaviour faults, a finding is: an error other than the documented
// ones (the link's own texts, the JSON library's errors); a read that took anything but whole lines
// off the front of what had arrived, or that left a complete line unread while no answer was found.
// The same bytes are read as a launcher's answer on its activation pipe to a request for its link,
// and a nonce taken from it must be 32 lower-case hexadecimal digits.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "App/NativeShell/Launcher/LauncherAnswers.h"

namespace {

[[noreturn]] void finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "launcher_pipe_answers: %s: %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace murmurquill;
  if (size == 0) return 0;
  const std::size_t chunk = std::max<std::size_t>(1, data[0] * 16u);
  std::string_view incoming(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    const std::string nonce = checkLauncherLinkAnswer(incoming, 41, "133");
    if (nonce.size() != 32 || nonce.find_first_not_of("0123456789abcdef") != std::string::npos) {
      finding("a link nonce of another form", nonce);
    }
  } catch (const std::runtime_error&) {
  } catch (const std::exception& e) {
    finding("an undocumented error from a link answer", e.what());
  }
  std::string buffer;
  std::uint64_t request = 1;
  while (request < 64) {
    const std::string before = buffer;
    std::optional<nlohmann::json> result;
    try {
      result = takeLauncherAnswer(buffer, std::to_string(request));
    } catch (const nlohmann::json::exception&) {
      return 0;  // the link drops the connection
    } catch (const std::runtime_error&) {
      return 0;
    } catch (const std::exception& e) {
      finding("an undocumented error", e.what());
    }
    const std::size_t taken = before.size() - buffer.size();
    if (buffer.size() > before.size() || before.compare(taken, std::string::npos, buffer) != 0 ||
        (taken > 0 && before[taken - 1] != '\n')) {
      finding("a read that took more than whole lines", before);
    }
    if (result) {
      if (request == 1) {
        try {
          (void)checkLauncherHandshake(*result, 41, "133", "Local\\MurmurQuill.Runtime.fuzz");
        } catch (const nlohmann::json::exception&) {
        } catch (const std::runtime_error&) {
        }
      }
      ++request;
      continue;
    }
    if (buffer.find('\n') != std::string::npos) finding("a complete line left unread", buffer);
    if (incoming.empty()) break;
    const std::size_t n = std::min(chunk, incoming.size());
    buffer.append(incoming.substr(0, n));
    incoming.remove_prefix(n);
  }
  return 0;
}
