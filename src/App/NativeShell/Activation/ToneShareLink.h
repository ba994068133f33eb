#pragma once
// Tone-share links of the application scheme: "murmurquill://tone-share[/]?code=XXXXXXXX[&n=name]".
// The parser is pure and may be called from any thread; it never throws for a malformed link.

#include <optional>
#include <string>
#include <string_view>

namespace murmurquill {

struct ToneShareLink {
  std::string code;  // exactly 8 characters, A-Z or 0-9
  std::string name;  // 0..64 characters, ASCII letters, digits, '_' or '-'
  friend bool operator==(const ToneShareLink&, const ToneShareLink&) = default;
};

inline constexpr std::size_t maxApplicationLinkUnits = 16384;

std::optional<ToneShareLink> parseToneShareLink(std::u16string_view link);

// The check of the shared-tone open callback: builds the link from a share code and a name and
// gives it back only when parsing returns exactly that code and name (so a lower-case code, a
// name of another shape, or an empty name is refused).
std::optional<ToneShareLink> sharedToneLink(std::string_view code, std::string_view name);

}  // namespace murmurquill
