// The dictionary's replacements on a 1 KB transcript with 10 to 5,000 mappings: prepared once for
// the dictionary as the session keeps it ("ours"), and every entry's expression run ("plain"),
// beside a plain per-term loop (lower-cased search, whole words, applied entry by entry in the
// same order, so it gives the same text) and the scan floor (one search of the text per mapping,
// replacing nothing).
//
// Usage: mq_bench_dictionary [--repeats N]

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Services/Dictionary/DictionaryTerms.h"
#include "platform/core/TextCase.h"
#include "platform/core/ProgramArguments.h"
#include "platform/core/Utf.h"

using namespace murmurquill;
using namespace murmurquill::bench;

namespace {

// Some keys are prefixes of others, such as term1 of term10, so a replacement that ignored word
// ends would give a different text.
std::vector<DictionaryEntry> mappings(std::size_t count) {
  std::vector<DictionaryEntry> out;
  for (std::size_t i = 0; i < count; ++i) {
    DictionaryEntry entry;
    entry.type = "mapping";
    entry.key = u"term" + platform::utf8ToUtf16OrThrow(std::to_string(i));
    entry.value = u"Value" + platform::utf8ToUtf16OrThrow(std::to_string(i));
    entry.source = "manual";
    out.push_back(std::move(entry));
  }
  return out;
}

// About 1 KB of words, a few of them keys of the first mappings.
std::string transcript() {
  // Every ninth word is a key, and its number cycles through term0, term9, term8 and so on. All
  // ten occur before the text reaches 1,024 bytes, so every dictionary size makes the same
  // replacements and larger ones only add mappings that match nothing.
  std::string text;
  for (int i = 0; text.size() < 1024; ++i) text += (i % 9 == 0 ? "term" + std::to_string(i % 10) : "word") + " ";
  return text;
}

// ASCII letters and digits only, which covers the generated transcript and keys.
bool wordUnit(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'); }

// Each entry works on the text the previous one produced, so the order of the entries can affect
// the result.
std::string naive(const std::string& utf8, const std::vector<DictionaryEntry>& entries) {
  std::u16string text = platform::utf8ToUtf16OrThrow(utf8);
  for (const auto& entry : entries) {
    const std::u16string key = *platform::lowercaseInvariant(entry.key);
    // Offsets found in the lower-cased copy are used to cut the original text, so both must have
    // the same length, as they do for this ASCII transcript.
    std::u16string lower = *platform::lowercaseInvariant(text);
    std::u16string out;
    std::size_t from = 0;
    // The search moves on by one unit, not by the key's length, so a refused hit cannot hide a
    // valid one overlapping it. Hits that begin inside a stretch already replaced are skipped.
    for (std::size_t at = lower.find(key); at != std::u16string::npos; at = lower.find(key, at + 1)) {
      if (at < from) continue;
      const bool start = at == 0 || !wordUnit(lower[at - 1]);
      // For the key term1 in "term10", the following 0 is a word unit, so the hit is refused.
      const bool end = at + key.size() >= lower.size() || !wordUnit(lower[at + key.size()]);
      if (!start || !end) continue;
      out.append(text, from, at - from);
      out.append(entry.value);
      from = at + key.size();
    }
    // Copies what follows the last replacement, or the whole text when nothing matched.
    out.append(text, from, std::u16string::npos);
    text = std::move(out);
  }
  return platform::utf16ToUtf8OrThrow(text);
}

// Counts keys found at least once. A key that is present ends its search early, while an absent
// one costs a full pass over the text.
std::size_t floorScan(const std::u16string& text, const std::vector<DictionaryEntry>& entries) {
  std::size_t found = 0;
  for (const auto& entry : entries) found += text.find(entry.key) != std::u16string::npos ? 1 : 0;
  return found;
}

template <class Fn>
double medianMs(int repeats, Fn fn) {
  std::vector<double> samples;
  for (int i = 0; i < repeats; ++i) {
    const auto from = BenchClock::now();
    fn();
    samples.push_back(elapsedMs(from, BenchClock::now()));
  }
  return percentile(samples, 50);
}

}  // namespace

// The handler covers the whole body, so a --repeats value that is not a number also ends in a
// message and exit code 1.
int main(int argc, char** argv) try {
  static constexpr platform::ProgramOption known[] = {{"--repeats", true}};
  const auto arguments = platform::parseProgramArguments(
      argc, argv,
      {.program = "mq_bench_dictionary", .usage = "usage: mq_bench_dictionary [--repeats N]\n", .options = known});
  if (arguments.exitCode) return *arguments.exitCode;
  const int repeats = arguments.value("--repeats") ? std::stoi(*arguments.value("--repeats")) : 20;
  const std::string text = transcript();
  const std::u16string wide = platform::utf8ToUtf16OrThrow(text);
  Figures figures;
  for (std::size_t count : {10u, 100u, 1000u, 5000u}) {
    const auto entries = mappings(count);
    const DictionaryReplacement prepared(entries);
    // Both routes must match the reference before anything is timed, so the figures compare work
    // with equal results.
    if (applyDictionaryTerms(text, entries) != naive(text, entries) || prepared.apply(text) != naive(text, entries)) {
      throw std::runtime_error("the reference gives another text for " + std::to_string(count) + " mappings");
    }
    const std::string n = std::to_string(count);
    figures.add("ours_ms_" + n, medianMs(repeats, [&] { (void)prepared.apply(text); }));
    figures.add("plain_ms_" + n, medianMs(repeats, [&] { (void)applyDictionaryTerms(text, entries); }));
    // Times building the replacement, and destroying it, apart from applying it.
    figures.add("prepare_ms_" + n, medianMs(repeats, [&] { (void)DictionaryReplacement(entries); }));
    figures.add("naive_ms_" + n, medianMs(repeats, [&] { (void)naive(text, entries); }));
    // The volatile sum keeps the optimiser from dropping a scan whose result is otherwise unused.
    volatile std::size_t sink = 0;
    figures.add("floor_ms_" + n, medianMs(repeats, [&] { sink = sink + floorScan(wide, entries); }));
  }
  figures.add("transcript_bytes", static_cast<double>(text.size()));
  figures.print();
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "mq_bench_dictionary: %s\n", e.what());
  return 1;
}
