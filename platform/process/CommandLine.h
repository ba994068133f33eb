#pragma once
// The process command line as one wide text, and its splitting into arguments by the rules the
// system's callers were written against (quotes group, backslashes escape only before a quote).
//
// Splitting rules (the first argument, the program name, follows its own simpler rule):
//  1. The program name runs to the first blank or tab, or, when it begins with '"', to the next
//     '"' (no escapes inside it).
//  2. Later arguments are separated by runs of blanks and tabs outside quotes.
//  3. 2n backslashes before '"' give n backslashes and the quote toggles quoting; 2n+1 give n
//     backslashes and a literal '"'. Backslashes not followed by '"' stay as they are.
//  4. Inside quotes, '""' gives one literal '"' and quoting goes on.
// An empty command line gives one argument: the current program's path.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace murmurquill::platform::process {

// Splits `commandLine`. Never fails for a text; an empty text yields {currentImagePath}.
std::vector<std::u16string> splitCommandLine(std::u16string_view commandLine);

// Quotes one argument so that splitCommandLine gives it back unchanged.
std::u16string quoteCommandLineArgument(std::u16string_view argument);

// Joins arguments with quoting; splitCommandLine(joinCommandLine(a)) == a for a non-empty a whose
// first element contains no '"'.
std::u16string joinCommandLine(const std::vector<std::u16string>& arguments);

// Joins arguments that follow a program name, each quoted as an argument (none is read as the
// program's name): splitCommandLine(program + u" " + joinCommandLineArguments(a)) gives the program
// and then a, whatever a holds.
std::u16string joinCommandLineArguments(std::span<const std::u16string> arguments);

// The command line of this process as one text (the process's arguments, quoted and joined).
// Empty when the arguments cannot be read or are not valid UTF-8.
std::optional<std::u16string> currentCommandLine();

}  // namespace murmurquill::platform::process
