// The command line and the launcher's environment of a start. The input is split at zero units
// into arguments (UTF-16, see FuzzText.h); one of the form NAME=value with a launcher variable's
// name sets that variable instead.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/NativeShell/Entry/StartOptions.h"
#include "fuzz/FuzzText.h"

namespace {

// The size test comes first so that reading the unit after the name stays in range. "NAME=" sets
// an empty value, which differs from a variable left unset, and "NAME" alone stays an argument.
bool takeVariable(const std::u16string& argument, std::u16string_view name, std::optional<std::string>& variable) {
  if (argument.size() <= name.size() || argument.compare(0, name.size(), name) != 0 || argument[name.size()] != u'=')
    return false;
  std::string value;
  // Each unit keeps only its low byte, so 0x0141 becomes 'A' (0x41).
  for (const char16_t unit : std::u16string_view(argument).substr(name.size() + 1))
    value.push_back(static_cast<char>(unit));
  variable = value;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace murmurquill;
  const std::u16string text = fuzz::unitsFromBytes(data, size);
  StartInputs in;
  in.arguments = {u"/opt/mq/app/murmurquill"};
  std::size_t start = 0;
  // The bound is inclusive so that empty text still yields one empty argument, and "a" followed by
  // a zero unit yields "a" and an empty one.
  while (start <= text.size()) {
    std::size_t end = text.find(u'\0', start);
    if (end == std::u16string::npos) end = text.size();
    std::u16string argument = text.substr(start, end - start);
    // The argument is moved only after all three names refuse it. A variable given twice keeps its
    // last value.
    if (!takeVariable(argument, u"MURMURQUILL_BACKEND_ENVIRONMENT", in.backendEnvironment) &&
        !takeVariable(argument, u"MURMURQUILL_LAUNCHER_PIPE", in.launcherPipe) &&
        !takeVariable(argument, u"MURMURQUILL_LAUNCHER_ACTIVE_VERSION", in.launcherActiveVersion))
      in.arguments.push_back(std::move(argument));
    start = end + 1;
  }
  in.imagePath = "/opt/mq/app/murmurquill";
  in.defaultInstanceProfileDirectory = "/home/u/.config/MurmurQuill/UserData";
  // Fixed answers here keep the plan independent of the machine's disk and languages.
  in.isRegularFile = [](const std::filesystem::path&) { return false; };
  in.systemUiLanguages = [] { return SystemUiLanguages{u"en-US", {}}; };

  NativeShellOptions options;
  (void)scanCommandLine(in.arguments, options);
  (void)planStart(in);
  return 0;
}
