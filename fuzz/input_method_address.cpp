// The input bus's address file as another program of the session wrote it, and a display's name:
// whatever the bytes, an address read holds no control character, a process number read is
// positive, and a file name made holds no path separator.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/xdisplay/InputMethodAddress.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace xd = murmurquill::platform::xdisplay;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto file = xd::parseInputMethodAddressFile(text)) {
    if (file->address.empty() || file->pid < 0) std::abort();
    for (const char c : file->address)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
  }
  for (const auto& name :
       {xd::inputMethodAddressFileName(text, "machine"), xd::inputMethodWaylandAddressFileName(text, "machine")}) {
    if (name && name->find('/') != std::string::npos) std::abort();
  }
  return 0;
}
