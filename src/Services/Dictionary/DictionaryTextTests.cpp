/*
 * These tests pin down which dictionary entries count as supported, how the text helpers trim,
 * lowercase and search, and what learnedEvidence derives from an entry's stored JSON. The evidence
 * tests build their entries through learned(), so each case starts from well-formed data and
 * differs only where the test says so. The evidence splits a correction into unchanged text, the
 * removed part and the inserted part, first from a plain comparison and then guided by the heard
 * phrase.
 */
#include "Services/Dictionary/DictionaryText.h"

#include <gtest/gtest.h>

#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/core/LocaleFormat.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

TEST(DictionaryRecords, DefaultEntryIsANewWordAndSupportFollowsTypeAndSource) {
  const DictionaryEntry fresh;
  EXPECT_EQ(fresh.id, 0);
  EXPECT_EQ(fresh.type, "word");
  EXPECT_FALSE(fresh.source.has_value());
  EXPECT_FALSE(fresh.learnFrom.has_value());
  EXPECT_TRUE(isSupportedEntry(fresh));

  // An unset source and an empty one are different inputs: the default entry above passes with no
  // source, while "" is rejected. The "phrase" case leaves the source unset, so only its type can
  // be what fails.
  struct Case {
    std::string_view name;
    std::string type;
    std::optional<std::string> source;
    bool supported;
  };
  const Case cases[] = {
      {"learned mapping", "mapping", "learned", true}, {"manual word", "word", "manual", true},
      {"other source", "word", "imported", false},     {"empty source text", "mapping", "", false},
      {"other type", "phrase", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DictionaryEntry entry;
    entry.type = c.type;
    entry.source = c.source;
    EXPECT_EQ(isSupportedEntry(entry), c.supported);
  }
}

TEST(DictionaryText, TrimLowercaseAndSearch) {
  EXPECT_EQ(trimWhitespace(u" \t\r\n "), u"");
  // Only the outer whitespace goes; the space between the letters stays.
  EXPECT_EQ(trimWhitespace(u"\t a b \n"), u"a b");
  EXPECT_EQ(lowercaseInvariant(u""), u"");
  // U+0130 must become the single letter "i", without the combining dot that full Unicode
  // lowercasing would add.
  EXPECT_EQ(lowercaseInvariant(u"KubeCTL \u0130"), u"kubectl i");
  // The pin starts after the lowercaseInvariant checks, so those run without it, while the
  // searches below run under a fixed locale.
  platform::ScopedLocaleOverride pin({.locale = "en_US", .timeZone = {}, .nowUnixMilliseconds = {}});
  EXPECT_TRUE(containsIgnoringCase(u"", u""));
  // The second argument is the text searched for, and an empty one is found in everything, even in
  // an empty text.
  EXPECT_TRUE(containsIgnoringCase(u"anything", u""));
  EXPECT_FALSE(containsIgnoringCase(u"", u"x"));
  // Accents are ignored along with case: the capital E with an acute accent matches the plain "e"
  // of "cafe".
  EXPECT_TRUE(containsIgnoringCase(u"Le Caf\u00C9", u"cafe"));
  EXPECT_FALSE(containsIgnoringCase(u"coffee", u"cafe"));
}

// Builds a learned entry whose learnFrom is the JSON text of one correction. Passing an empty
// heardAs leaves the "heard_as" key out altogether, which is how the tests ask for the plain
// comparison.
DictionaryEntry learned(std::string_view original, std::string_view corrected, std::string_view heardAs,
                        std::u16string value) {
  DictionaryEntry entry;
  entry.type = "word";
  entry.source = "learned";
  entry.value = std::move(value);
  nlohmann::json from{
      {"originalText", original}, {"correctedText", corrected}, {"dictated_at", "2026-01-02T03:04:05Z"}};
  if (!heardAs.empty()) from["heard_as"] = heardAs;
  entry.learnFrom = from.dump();
  return entry;
}

// The first four entries share the usable change "a b" to "a c" and spoil one condition each: the
// source, the presence of evidence, its syntax, or extra content after the JSON object. The other
// three have valid JSON but texts that give nothing to show.
TEST(LearnedEvidence, NothingToShow) {
  DictionaryEntry manual = learned("a b", "a c", "", u"c");
  manual.source = "manual";
  DictionaryEntry noEvidence = learned("a b", "a c", "", u"c");
  noEvidence.learnFrom.reset();
  DictionaryEntry notJson = learned("a b", "a c", "", u"c");
  notJson.learnFrom = "{not json";
  DictionaryEntry trailing = learned("a b", "a c", "", u"c");
  *trailing.learnFrom += " []";
  // The corrected text is this one plus "y", so the two do differ; it is their length that must
  // leave the evidence empty.
  const std::string longText(2001, 'x');
  const DictionaryEntry cases[] = {
      manual,
      noEvidence,
      notJson,
      trailing,
      learned(" same ", "same", "", u"same"),
      learned("", "corrected", "", u"corrected"),
      learned(longText, longText + "y", "", u"y"),
  };
  for (const auto& entry : cases) EXPECT_TRUE(learnedEvidence(entry).empty());
}

// The two sentences also share the "l" that ends both "control" and "kubectl", so a comparison by
// characters alone would cut inside the words. The change has to grow until it covers "cube
// control" and "kubectl" completely.
TEST(LearnedEvidence, ChangeIsWidenedToWholeWords) {
  const auto kube = learnedEvidence(learned("I use cube control daily", "I use kubectl daily", "", u"kubectl"));
  EXPECT_EQ(kube.before, u"I use ");
  EXPECT_EQ(kube.removed, u"cube control");
  EXPECT_EQ(kube.inserted, u"kubectl");
  EXPECT_EQ(kube.after, u" daily");
  EXPECT_EQ(kube.dictatedAt, "2026-01-02T03:04:05Z");
  EXPECT_TRUE(kube.afterSegments.empty());

  // Here the shared first letter "t" has to be taken back into the change, which leaves nothing
  // before it.
  const auto teh = learnedEvidence(learned("teh cat", "the cat", "", u"the"));
  EXPECT_EQ(teh.before, u"");
  EXPECT_EQ(teh.removed, u"teh");
  EXPECT_EQ(teh.inserted, u"the");
  EXPECT_EQ(teh.after, u" cat");
}

TEST(LearnedEvidence, HeardAsLocatesTheTerm) {
  struct Case {
    std::string_view name;
    DictionaryEntry entry;
    std::u16string before, removed, inserted, after;
    // Where segments are given, their texts joined together equal after; the flag marks further
    // occurrences of the term. They stay empty when the heard phrase was not used to place the
    // change.
    std::vector<LearnedEvidenceSegment> segments;
  };
  const Case cases[] = {
      {"exact occurrence",
       learned("ask cube control now", "ask Kubectl now", "cube control", u"Kubectl"),
       u"ask ",
       u"cube control",
       u"Kubectl",
       u" now",
       {{u" now", false}}},
      {"found by its case-free form",
       learned("ask cube control now", "ask KUBECTL now", "cube control", u"kubectl"),
       u"ask ",
       u"cube control",
       u"KUBECTL",
       u" now",
       {{u" now", false}}},
      // The only occurrence lies before the change: the plain diff stays.
      {"outside the change",
       learned("kubectl or cube", "kubectl or cubes", "cube", u"kubectl"),
       u"kubectl or ",
       u"cube",
       u"cubes",
       u"",
       {}},
      // Two occurrences in the change: the one holding changed units wins, the rest highlighted.
      {"several occurrences",
       learned("go now and go", "go k8s and k8s", "kay eights", u"k8s"),
       u"go ",
       u"kay eights",
       u"k8s",
       u" and k8s",
       {{u" and ", false}, {u"k8s", true}}},
  };
  // In the second case inserted keeps the spelling of the corrected text, "KUBECTL", not that of
  // the entry's value. In the last one removed is "kay eights", which is not in the original text
  // at all and so comes from the heard phrase.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto evidence = learnedEvidence(c.entry);
    EXPECT_EQ(evidence.before, c.before);
    EXPECT_EQ(evidence.removed, c.removed);
    EXPECT_EQ(evidence.inserted, c.inserted);
    EXPECT_EQ(evidence.after, c.after);
    EXPECT_EQ(evidence.afterSegments, c.segments);
  }
}

}  // namespace
}  // namespace murmurquill
