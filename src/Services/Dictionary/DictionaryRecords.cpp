/*
 * Checks one dictionary entry against the accepted types, sources and text length, without
 * changing it.
 */
#include "Services/Dictionary/DictionaryRecords.h"

namespace murmurquill {

bool isSupportedEntry(const DictionaryEntry& entry) {
  if (entry.type != "word" && entry.type != "mapping") return false;
  return !entry.source || *entry.source == "manual" || *entry.source == "learned";
}

namespace {

std::size_t codePoints(const std::u16string& text) {
  std::size_t count = 0;
  for (const char16_t unit : text) {
    if (unit < 0xDC00 || unit > 0xDFFF) ++count;  // a low surrogate finishes the pair its high one counted
  }
  return count;
}

}  // namespace

bool withinTermLimit(const DictionaryEntry& entry) {
  // Each text is measured on its own, in code points: 100 emoji fill 200 UTF-16 units and still
  // pass.
  return codePoints(entry.key) <= dictionaryTermMaxCharacters && codePoints(entry.value) <= dictionaryTermMaxCharacters;
}

}  // namespace murmurquill
