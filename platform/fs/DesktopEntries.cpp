/*
 * Turns desktop entry text into groups of unescaped keys, and converts command lines between their
 * `Exec` form and a list of arguments. Two layers of escaping are kept apart: parseKeyFile removes
 * the file's own, and execArguments then removes the quoting of the command line. execValueFor
 * applies both in the opposite order, so its result has to be read back through both steps.
 * Malformed input gives nothing rather than a partial result.
 */
#include "platform/fs/DesktopEntries.h"

#include <algorithm>

namespace murmurquill::platform::fs {

namespace {

// The characters that make an Exec argument need quotes.
bool isReserved(char c) {
  // Shared by both directions: what execArguments refuses outside quotes is what execValueFor puts
  // inside them. "%" is not listed, since it is doubled rather than quoted.
  switch (c) {
    case ' ':
    case '\t':
    case '"':
    case '\'':
    case '\\':
    case '>':
    case '<':
    case '~':
    case '|':
    case '&':
    case ';':
    case '$':
    case '*':
    case '?':
    case '#':
    case '(':
    case ')':
    case '`':
      return true;
    default:
      return false;
  }
}

std::string unescapeValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash that ends the value has nothing to escape and is kept.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        // Not an escape of the format (the list separator "\;" among them): kept as written.
        out += '\\';
        out += value[i];
        break;
    }
  }
  return out;
}

// Strips a carriage return at the end only, which lets lines ending in CR LF parse like the
// others. The result is a view into the caller's text.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

// The pointer leads into `keys`, so it holds only while the entry and that key exist.
const std::string* DesktopEntry::find(std::string_view key) const {
  const auto it = keys.find(std::string(key));
  return it == keys.end() ? nullptr : &it->second;
}

bool DesktopEntry::isTrue(std::string_view key) const {
  const std::string* value = find(key);
  return value && *value == "true";
}

std::optional<std::vector<KeyFileGroup>> parseKeyFile(std::string_view text) {
  if (text.size() > maxDesktopEntryBytes) return std::nullopt;
  std::vector<KeyFileGroup> groups;
  while (!text.empty()) {
    // Without a final newline the search gives npos, and the minimum makes the rest of the text
    // the last line.
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = trimmed(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.size() < 2 || line.back() != ']') return std::nullopt;
      const std::string name(line.substr(1, line.size() - 2));
      for (const auto& group : groups) {
        if (group.name == name) return std::nullopt;
      }
      groups.push_back({name, {}});
      continue;
    }
    const std::size_t equals = line.find('=');
    if (groups.empty() || equals == std::string_view::npos || equals == 0) return std::nullopt;
    const std::string key(trimmed(line.substr(0, equals)));
    if (key.empty()) return std::nullopt;
    // Trimmed before unescaping, so a blank written as "\s" at either end of a value survives.
    // `emplace` leaves an existing key alone, which keeps the first of a repeated key.
    groups.back().keys.keys.emplace(key, unescapeValue(trimmed(line.substr(equals + 1))));
  }
  return groups;
}

std::optional<DesktopEntry> parseDesktopEntry(std::string_view text) {
  auto groups = parseKeyFile(text);
  // The entry's own group comes first.
  if (!groups || groups->empty() || groups->front().name != "Desktop Entry") return std::nullopt;
  return std::move(groups->front().keys);
}

std::optional<std::vector<std::string>> execArguments(std::string_view exec) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  while (i < exec.size()) {
    if (exec[i] == ' ' || exec[i] == '\t') {
      ++i;
      continue;
    }
    std::string argument;
    // One character of the argument, "%%" being one "%".
    const auto takeCharacter = [&] {
      // "100%%" becomes "100%", while the "%" of "%f" is taken alone and the "f" follows as an
      // ordinary character.
      const bool doubledPercent = exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == '%';
      argument += exec[i];
      i += doubledPercent ? 2 : 1;
    };
    if (exec[i] == '"') {
      ++i;
      bool closed = false;
      while (i < exec.size()) {
        const char c = exec[i];
        if (c == '"') {
          closed = true;
          ++i;
          break;
        }
        // Before another character the backslash falls through and is kept as part of the
        // argument.
        if (c == '\\' && i + 1 < exec.size() &&
            (exec[i + 1] == '"' || exec[i + 1] == '`' || exec[i + 1] == '$' || exec[i + 1] == '\\')) {
          argument += exec[i + 1];
          i += 2;
          continue;
        }
        takeCharacter();
      }
      if (!closed) return std::nullopt;
      // A quoted argument ends where its quote does.
      if (i < exec.size() && exec[i] != ' ' && exec[i] != '\t') return std::nullopt;
    } else {
      while (i < exec.size() && exec[i] != ' ' && exec[i] != '\t') {
        const char c = exec[i];
        // This also refuses a quote that opens in the middle of a word, as in a"b".
        if (isReserved(c)) return std::nullopt;
        takeCharacter();
      }
    }
    // An empty argument can only come from a pair of quotes with nothing between them.
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

// For the argument a$b, quoting gives "a\$b" and the file's escaping then gives "a\\$b". Reading
// undoes the doubled backslash first and the \$ second.
std::optional<std::string> execValueFor(const std::vector<std::string>& arguments) {
  std::string exec;
  for (const std::string& argument : arguments) {
    // Unquoted, an empty argument would vanish among the blanks.
    bool quote = argument.empty();
    std::string written;
    for (const char c : argument) {
      // The cast keeps the bytes of non-ASCII characters, negative where char is signed, from
      // passing for control characters.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
      if (isReserved(c)) quote = true;
      if (c == '"' || c == '`' || c == '$' || c == '\\') written += '\\';
      if (c == '%') written += '%';
      written += c;
    }
    if (!exec.empty()) exec += ' ';
    if (quote) {
      exec += '"' + written + '"';
    } else {
      exec += written;
    }
  }
  // The file's own escaping of the value: a backslash is written twice.
  std::string escaped;
  // Runs over the finished line, so the backslashes added by quoting are doubled too: one
  // backslash in an argument ends up as four.
  for (const char c : exec) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace murmurquill::platform::fs
