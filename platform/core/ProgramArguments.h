#pragma once
// The command line of the small programs around the application (stand-ins, demo, benchmark, soak
// and render programs): options named "--name", some taking the next argument as their value, and
// plain arguments. Every program answers alike:
//  1. "--help" or "-h", wherever it stands, prints the usage on stdout; the program exits 0
//     without doing anything else.
//  2. An option the program does not know, an option without its value, a plain argument it does
//     not take, or a required option missing is named on stderr, followed by the usage; the
//     program exits 2.
// A program returns `*exitCode` when it is set and runs otherwise.

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murmurquill::platform {

struct ProgramOption {
  std::string_view name;  // with its dashes: "--state-dir"
  bool takesValue = false;
  bool required = false;
};

struct ProgramArgumentRules {
  std::string_view program{};  // the name the messages use: "mq_flags_standin"
  std::string_view usage{};    // printed whole; ends with a line feed
  std::span<const ProgramOption> options{};
  std::size_t minPlain = 0;
  std::size_t maxPlain = 0;
};

struct ProgramArguments {
  std::optional<int> exitCode;                               // set: end the program with it
  std::vector<std::pair<std::string, std::string>> options;  // in order; "" for an option without value
  std::vector<std::string> plain;

  bool has(std::string_view name) const;
  // The last value given for `name`.
  std::optional<std::string> value(std::string_view name) const;
  std::vector<std::string> values(std::string_view name) const;
};

ProgramArguments parseProgramArguments(int argc, const char* const* argv, const ProgramArgumentRules& rules,
                                       std::ostream& out, std::ostream& err);
// The same on std::cout and std::cerr.
ProgramArguments parseProgramArguments(int argc, const char* const* argv, const ProgramArgumentRules& rules);

// Whether the arguments (from the second on) ask for help: "--help" or "-h".
bool asksForHelp(std::span<const std::string_view> arguments);

}  // namespace murmurquill::platform
