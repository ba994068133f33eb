// The script exceptions the embedded browser reports for the sign-in page while it starts
// ("Runtime.exceptionThrown" parameters, UTF-16 as the browser delivers them; see FuzzText.h), read
// for the start-up record: only the page's own scripts count, and a record carries a kind code
// and a script id in their ranges.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "App/NativeShell/Auth/AuthHostText.h"
#include "fuzz/FuzzText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace murmurquill;
  const std::u16string text = fuzz::unitsFromBytes(data, size);
  const auto record = readScriptException(text, "file:///opt/mq/auth/");
  if (record && (record->kind < 0 || record->kind > 3 || record->scriptId < 0 || record->scriptId > 0x7FFFFFFF)) {
    std::fprintf(stderr, "page_script_exception: kind %lld, script id %lld\n", static_cast<long long>(record->kind),
                 static_cast<long long>(record->scriptId));
    std::abort();
  }
  return 0;
}
