#include "platform/process/CommandLine.h"

#include <fstream>
#include <iterator>

#include "platform/process/ChildProcess.h"
#include "platform/core/Utf.h"

namespace murmurquill::platform::process {
namespace {

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::vector<std::u16string> splitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> args;
  if (line.empty()) {
    auto self = utf8ToUtf16(currentExecutablePath().string());
    args.push_back(self.value_or(u""));
    return args;
  }
  std::size_t i = 0;
  // The program name: no escapes, a leading quote runs to the next quote.
  std::u16string program;
  if (line[0] == u'"') {
    ++i;
    while (i < line.size() && line[i] != u'"') program.push_back(line[i++]);
    if (i < line.size()) ++i;
  } else {
    while (i < line.size() && !isBlank(line[i])) program.push_back(line[i++]);
  }
  args.push_back(std::move(program));

  while (true) {
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i >= line.size()) break;
    std::u16string arg;
    bool quoted = false;
    while (i < line.size()) {
      char16_t c = line[i];
      if (c == u'\\') {
        std::size_t slashes = 0;
        while (i < line.size() && line[i] == u'\\') {
          ++slashes;
          ++i;
        }
        if (i < line.size() && line[i] == u'"') {
          arg.append(slashes / 2, u'\\');
          if (slashes % 2 == 1) {
            arg.push_back(u'"');
            ++i;
          }
          // An even count leaves the quote for the next round to toggle quoting.
        } else {
          arg.append(slashes, u'\\');
        }
        continue;
      }
      if (c == u'"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
          arg.push_back(u'"');
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && isBlank(c)) break;
      arg.push_back(c);
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

std::u16string quoteCommandLineArgument(std::u16string_view argument) {
  bool needsQuotes = argument.empty();
  for (char16_t c : argument) {
    if (isBlank(c) || c == u'"' || c == u'\n' || c == u'\v') needsQuotes = true;
  }
  if (!needsQuotes) return std::u16string(argument);
  std::u16string out = u"\"";
  std::size_t slashes = 0;
  for (char16_t c : argument) {
    if (c == u'\\') {
      ++slashes;
      continue;
    }
    if (c == u'"') {
      out.append(slashes * 2 + 1, u'\\');
      out.push_back(u'"');
    } else {
      out.append(slashes, u'\\');
      out.push_back(c);
    }
    slashes = 0;
  }
  out.append(slashes * 2, u'\\');
  out.push_back(u'"');
  return out;
}

std::u16string joinCommandLineArguments(std::span<const std::u16string> arguments) {
  std::u16string out;
  for (const auto& argument : arguments) {
    if (!out.empty()) out.push_back(u' ');
    out += quoteCommandLineArgument(argument);
  }
  return out;
}

std::u16string joinCommandLine(const std::vector<std::u16string>& arguments) {
  if (arguments.empty()) return {};
  bool blank = arguments[0].empty();
  for (char16_t c : arguments[0]) blank = blank || isBlank(c);
  std::u16string out = blank ? u"\"" + arguments[0] + u"\"" : arguments[0];
  if (arguments.size() > 1) {
    out.push_back(u' ');
    out += joinCommandLineArguments(std::span(arguments).subspan(1));
  }
  return out;
}

std::optional<std::u16string> currentCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return std::nullopt;
  std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::u16string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    auto wide = utf8ToUtf16(std::string_view(raw).substr(start, end - start));
    if (!wide) return std::nullopt;
    args.push_back(std::move(*wide));
    start = end + 1;
  }
  if (args.empty()) return std::nullopt;
  return joinCommandLine(args);
}

}  // namespace murmurquill::platform::process
