#include "Services/Dictionary/DictionaryRecords.h"

namespace murmurquill {

bool isSupportedEntry(const DictionaryEntry& entry) {
  if (entry.type != "word" && entry.type != "mapping") return false;
  return !entry.source || *entry.source == "manual" || *entry.source == "learned";
}

}  // namespace murmurquill
