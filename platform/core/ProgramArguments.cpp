/*
 * Reads the command line in one pass from left to right, after a separate search for a help
 * request. The result either has `exitCode` set and both lists empty, or has no `exitCode` and
 * holds what was given. Unknown options, absent values and surplus plain arguments end the pass at
 * once; what only the whole line can show, a required option or too few plain arguments, is
 * checked after it.
 */
#include "platform/core/ProgramArguments.h"

#include <algorithm>
#include <iostream>

namespace murmurquill::platform {
namespace {

bool isHelp(std::string_view argument) { return argument == "--help" || argument == "-h"; }

// Starts from a fresh result, so options already read before the refusal never reach the caller.
ProgramArguments refused(const ProgramArgumentRules& rules, std::ostream& err, const std::string& what) {
  err << rules.program << ": " << what << "\n" << rules.usage;
  ProgramArguments arguments;
  arguments.exitCode = 2;
  return arguments;
}

}  // namespace

bool ProgramArguments::has(std::string_view name) const {
  return std::any_of(options.begin(), options.end(), [&](const auto& option) { return option.first == name; });
}

// An option that takes no value yields an empty string when given; nullopt means it was not given
// at all.
std::optional<std::string> ProgramArguments::value(std::string_view name) const {
  std::optional<std::string> last;
  for (const auto& [option, value] : options) {
    if (option == name) last = value;
  }
  return last;
}

std::vector<std::string> ProgramArguments::values(std::string_view name) const {
  std::vector<std::string> all;
  for (const auto& [option, value] : options) {
    if (option == name) all.push_back(value);
  }
  return all;
}

bool asksForHelp(std::span<const std::string_view> arguments) {
  return std::any_of(arguments.begin(), arguments.end(), isHelp);
}

ProgramArguments parseProgramArguments(int argc, const char* const* argv, const ProgramArgumentRules& rules,
                                       std::ostream& out, std::ostream& err) {
  // Skips the program's name; `min` keeps the range empty, not reversed, when `argc` is 0.
  std::vector<std::string_view> given(argv + std::min(argc, 1), argv + argc);
  // Help wins over everything else on the line, so "--bogus --help" still answers.
  if (asksForHelp(given)) {
    out << rules.usage;
    ProgramArguments arguments;
    arguments.exitCode = 0;
    return arguments;
  }
  ProgramArguments arguments;
  bool plainOnly = false;
  for (std::size_t i = 0; i < given.size(); ++i) {
    const std::string_view argument = given[i];
    // Only the first "--" is dropped. A later one is a plain argument, as is everything else after
    // the first.
    if (!plainOnly && argument == "--") {
      plainOnly = true;
      continue;
    }
    // A lone "-" is too short to be an option and counts as plain. Names must match whole, so
    // "--name=value" is looked up as it stands and not split.
    if (!plainOnly && argument.size() > 1 && argument.front() == '-') {
      const auto known = std::find_if(rules.options.begin(), rules.options.end(),
                                      [&](const ProgramOption& option) { return option.name == argument; });
      if (known == rules.options.end()) return refused(rules, err, "unknown option " + std::string(argument));
      if (!known->takesValue) {
        arguments.options.emplace_back(argument, std::string());
        continue;
      }
      if (i + 1 >= given.size()) return refused(rules, err, "option " + std::string(argument) + " needs a value");
      // The next argument is taken whatever it looks like, even "--" or a known option's name;
      // `++i` keeps the loop from reading it again.
      arguments.options.emplace_back(argument, given[++i]);
      continue;
    }
    // Checked before adding: with `maxPlain` 1, the second plain argument finds one stored and is
    // refused. The default of 0 refuses the first.
    if (arguments.plain.size() >= rules.maxPlain) {
      return refused(rules, err, "unexpected argument " + std::string(argument));
    }
    arguments.plain.emplace_back(argument);
  }
  for (const ProgramOption& option : rules.options) {
    if (option.required && !arguments.has(option.name)) {
      return refused(rules, err, "option " + std::string(option.name) + " is required");
    }
  }
  if (arguments.plain.size() < rules.minPlain) return refused(rules, err, "an argument is missing");
  return arguments;
}

ProgramArguments parseProgramArguments(int argc, const char* const* argv, const ProgramArgumentRules& rules) {
  return parseProgramArguments(argc, argv, rules, std::cout, std::cerr);
}

}  // namespace murmurquill::platform
