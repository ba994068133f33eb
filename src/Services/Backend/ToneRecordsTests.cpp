/*
 * Feeds literal JSON to the tone parsers and body builders and compares the results with values
 * written out in full. The catalog tests cover rejection, field fallbacks, and the comparison and
 * lookup of presets. One test pins the request body of each change kind, and the rest cover the
 * readers for share codes, examples, rules, settings, models and shared drafts. Tables give each
 * case a name that is printed on failure. The tests share no state, so they can run in any order.
 */
#include "Services/Backend/ToneRecords.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Services/Backend/ToneQueries.h"

namespace murmurquill {
namespace {

using Json = nlohmann::json;

// Source, app id and app name are valid here, so a rejected case can only be blamed on the tones
// text passed in. The text must be a complete JSON value, since it is pasted in unquoted.
std::string catalogWith(const std::string& tonesJson) {
  return R"({"source":"windows","apps":[{"id":"slack","name":"Slack","tones":)" + tonesJson + "}]}";
}

// A rejected reply has to throw rather than give a partial catalog, because the caller would
// otherwise replace a good one with it.
TEST(ToneCatalogFormat, RejectsRepliesThatAreNotTheWindowsCatalog) {
  struct Case {
    const char* name;
    std::string body;
  };
  // Near misses count as wrong types: 1 and "yes" are not booleans, and "4" is not a number.
  const Case cases[] = {
      {"another source", R"({"source":"macos","apps":[]})"},
      {"no source", R"({"apps":[]})"},
      {"apps an object", R"({"source":"windows","apps":{}})"},
      {"apps missing", R"({"source":"windows"})"},
      {"top level an array", R"([])"},
      {"not JSON", "<html>"},
      {"empty body", ""},
      {"app without id", R"({"source":"windows","apps":[{"name":"x","tones":[]}]})"},
      {"app without tones", R"({"source":"windows","apps":[{"id":"a","name":"x"}]})"},
      {"tone without name", catalogWith(R"([{"id":"t"}])")},
      {"is_in_use not a boolean", catalogWith(R"([{"id":"t","name":"n","is_in_use":1}])")},
      {"system not a boolean", catalogWith(R"([{"id":"t","name":"n","metadata":{"system":"yes"}}])")},
      {"messages_sent not a number", catalogWith(R"([{"id":"t","name":"n","stats":{"messages_sent":"4"}}])")},
  };
  // Any exception type passes, since some rejections come from the JSON library and others from
  // the parser's own check.
  for (const Case& c : cases) {
    EXPECT_ANY_THROW(parseToneCatalog(c.body)) << c.name;
  }
  // The first table row already demands a throw for this body, so this block only pins the
  // message. A JSON library error is not a std::runtime_error and would escape the catch and fail
  // the test.
  try {
    parseToneCatalog(R"({"source":"macos","apps":[]})");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid Windows Tone catalog");
  }
}

TEST(ToneCatalogFormat, ReadsPresetsAppsAndCounters) {
  // The first application fills nearly every member, with some mistyped ones among them; the
  // second has null tones and its placeholders as an object.
  const ToneCatalog catalog = parseToneCatalog(R"({
    "source":"windows","stats":{"messages_sent":40,"sent_without_edits_percent":87.5},
    "apps":[{"id":"slack","name":"Slack","image_url":"https://img/s.png",
             "stats":{"messages_sent":3,"sent_without_edits_percent":87},
             "metadata":{"prompts_placeholders":["a",{"token":"b"},{"name":"a"},{"id":""},7]},
             "tones":[
               {"id":"default_formal","name":"Formal"},
               {"id":"custom_1","name":"Mine","prompt":"Be brief","stt_model":"s1","postprocess_model":"",
                "model":"m2","is_in_use":true,"metadata":{"system":false}},
               {"id":"custom_2","name":"Sys","metadata":{"system":true},"prompt":5}]},
            {"id":"mail","name":"Mail","tones":null,"metadata":{"prompts_placeholders":{"x":1,"y":2}}}]})");
  EXPECT_TRUE(catalog.loaded);
  // The parser leaves the change flags at false; the session fills them in after it has stored a
  // catalog.
  EXPECT_FALSE(catalog.changePending || catalog.lastChangeFailed || catalog.presetChangePending);
  EXPECT_EQ(catalog.stats.messagesSent, 40);
  // 87.5 is not an integer, so the percentage is absent rather than rounded. The application's own
  // 87 below is kept.
  EXPECT_FALSE(catalog.stats.sentWithoutEditsPercent);
  ASSERT_EQ(catalog.apps.size(), 2u);
  const ToneApp& slack = catalog.apps[0];
  EXPECT_EQ(slack.imageUrl, "https://img/s.png");
  EXPECT_EQ(slack.stats.sentWithoutEditsPercent, 87);
  // A placeholder may be a plain string or an object naming it. The second "a" is a duplicate, and
  // the empty id and the number 7 give no name, so five entries become two.
  EXPECT_EQ(slack.placeholders, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(slack.tones.size(), 3u);
  EXPECT_TRUE(slack.tones[0].system);  // built-in id, no metadata
  EXPECT_FALSE(slack.tones[0].inUse);  // no "is_in_use"
  EXPECT_FALSE(slack.tones[1].system);
  EXPECT_TRUE(slack.tones[1].inUse);
  EXPECT_EQ(slack.tones[1].postprocessModel, "m2");  // empty "postprocess_model" falls back to "model"
  EXPECT_EQ(slack.tones[1].sttModel, "s1");
  // The id is a custom one, so here the metadata flag alone makes the preset built-in.
  EXPECT_TRUE(slack.tones[2].system);
  // A prompt of the wrong type reads as empty, whereas a missing name rejects the whole reply.
  EXPECT_EQ(slack.tones[2].prompt, "");
  // Null tones mean an empty list, although leaving the member out is an error in the test above.
  EXPECT_TRUE(catalog.apps[1].tones.empty());
  // For an object the keys are the variable names; the values 1 and 2 are ignored.
  EXPECT_EQ(catalog.apps[1].placeholders, (std::vector<std::string>{"x", "y"}));
}

TEST(ToneCatalogFormat, ComparesPresetsByWhatTheUserEdits) {
  // The values follow the member order of TonePreset: id, name, prompt, speech model,
  // post-processing model, system, inUse, stats.
  TonePreset a{"custom_1", "Mine", "Be brief", "s1", "m1", false, true, {}};
  // The copy differs in exactly the members the comparison must ignore. A create relies on this to
  // recognise a preset the backend already holds.
  TonePreset b = a;
  b.id = "custom_2";
  b.system = true;
  b.stats.messagesSent = 9;
  EXPECT_TRUE(sameTonePreset(a, b));
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*change)(TonePreset&);
  };
  const Case differences[] = {
      {"name", [](TonePreset& p) { p.name = "Other"; }},
      {"prompt", [](TonePreset& p) { p.prompt += " "; }},
      {"in use", [](TonePreset& p) { p.inUse = false; }},
      {"speech model", [](TonePreset& p) { p.sttModel = "s2"; }},
      {"post-processing model", [](TonePreset& p) { p.postprocessModel = "none"; }},
  };
  for (const Case& c : differences) {
    // Each case starts from a fresh copy of `a`, so a single member differs. The prompt case adds
    // one space, which shows that prompts are compared without trimming.
    TonePreset changed = a;
    c.change(changed);
    EXPECT_FALSE(sameTonePreset(a, changed)) << c.name;
  }

  ToneCatalog catalog;
  // Both applications carry the id "slack", and the second has no presets. Finding "custom_2"
  // shows that the first match is the one searched.
  catalog.apps = {ToneApp{"slack", "Slack", {a, b}, {}, {}, {}}, ToneApp{"slack", "Second", {}, {}, {}, {}}};
  EXPECT_EQ(findTonePreset(catalog, "slack", "custom_2")->id, "custom_2");
  EXPECT_FALSE(findTonePreset(catalog, "slack", "custom_3"));
  EXPECT_FALSE(findTonePreset(catalog, "mail", "custom_1"));
}

TEST(ToneCatalogFormat, ChangeBodiesCarryWhatEachKindNeeds) {
  const TonePreset preset{"custom_1", "Mine", "", "", "", false, false, {}};
  // Builds the body for one kind from the same preset, which has an empty prompt and is not in
  // use. Only the kind and the two models vary between cases.
  const auto body = [&](ToneChangeKind kind, const std::string& sttModel, const std::string& model) {
    ToneChange change;
    change.kind = kind;
    change.appId = "slack";
    change.preset = preset;
    change.preset.sttModel = sttModel;
    change.preset.postprocessModel = model;
    return toneChangeBody(change);
  };
  struct Case {
    const char* name;
    Json actual;
    Json expected;
  };
  // Register, select and remove get the models "s" and "m" to show that these stay out of the
  // body. Create names the preset with "id", the others with "tone_id". An empty model is left out
  // of a create but sent as null in an update, because leaving it out would not clear it. A real
  // model goes into both "postprocess_model" and "model", while "none" goes into the first only
  // and "model" becomes null.
  const Case cases[] = {
      {"register",
       body(ToneChangeKind::registerApp, "s", "m"),
       {{"source", "windows"}, {"id", "slack"}, {"name", "Mine"}}},
      {"select is always in use",
       body(ToneChangeKind::select, "s", "m"),
       {{"source", "windows"}, {"app_id", "slack"}, {"tone_id", "custom_1"}, {"name", "Mine"}, {"is_in_use", true}}},
      {"remove",
       body(ToneChangeKind::remove, "s", "m"),
       {{"source", "windows"}, {"app_id", "slack"}, {"tone_id", "custom_1"}}},
      {"create without models",
       body(ToneChangeKind::create, "", ""),
       {{"source", "windows"},
        {"app_id", "slack"},
        {"id", "custom_1"},
        {"name", "Mine"},
        {"is_in_use", false},
        {"prompt", ""}}},
      {"update without models clears them",
       body(ToneChangeKind::update, "", ""),
       {{"source", "windows"},
        {"app_id", "slack"},
        {"tone_id", "custom_1"},
        {"name", "Mine"},
        {"is_in_use", false},
        {"prompt", ""},
        {"postprocess_model", nullptr},
        {"model", nullptr}}},
      {"no post-processing",
       body(ToneChangeKind::update, "s1", "none"),
       {{"source", "windows"},
        {"app_id", "slack"},
        {"tone_id", "custom_1"},
        {"name", "Mine"},
        {"is_in_use", false},
        {"prompt", ""},
        {"stt_model", "s1"},
        {"postprocess_model", "none"},
        {"model", nullptr}}},
      {"create with models",
       body(ToneChangeKind::create, "s1", "m1"),
       {{"source", "windows"},
        {"app_id", "slack"},
        {"id", "custom_1"},
        {"name", "Mine"},
        {"is_in_use", false},
        {"prompt", ""},
        {"stt_model", "s1"},
        {"postprocess_model", "m1"},
        {"model", "m1"}}},
  };
  // JSON objects compare by content, so the member order in the table does not matter.
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name << ": " << c.actual.dump();

  ToneChange nonAscii;
  nonAscii.kind = ToneChangeKind::registerApp;
  nonAscii.appId = "word";
  nonAscii.preset.name = "Wörd";
  // Comparing exact text works because the library's default object type keeps its keys sorted:
  // id, name, source.
  EXPECT_EQ(toneChangeBody(nonAscii).dump(), R"({"id":"word","name":"Wörd","source":"windows"})");
}

TEST(ToneQueryFormat, ShareCodesAreUpperCaseLettersAndDigitsOnly) {
  EXPECT_TRUE(isToneShareCode("AB12CD"));
  // The code becomes part of a request path, so separators, dots, query and fragment marks and
  // percent escapes must all fail, as must lower case and an empty code.
  for (const char* code : {"", "ab12", "../ADMIN", "AB?x=1", "AB#C", "AB%2F", "AB C", "AB/C"}) {
    EXPECT_FALSE(isToneShareCode(code)) << code;
  }
}

TEST(ToneQueryFormat, ExampleTextsAreTrimmedAndCutAtCodePoints) {
  // The no-break space U+00A0 is trimmed like an ordinary space or line break.
  EXPECT_EQ(trimmedExampleText(" \u00A0word\n"), "word");
  EXPECT_EQ(trimmedExampleText("\u3000\u2028 \t"), "");
  EXPECT_EQ(trimmedExampleText("\u200Bx"), "\u200Bx");  // a zero-width space is not white space here
  // 1999 letters and one character outside the Basic Multilingual Plane make 2000 code points.
  const std::string emoji = "\U0001F600";
  // The emoji takes four bytes in UTF-8 and two units in UTF-16, so a limit counted in either
  // would already cut this text.
  const std::string exact = std::string(1999, 'a') + emoji;
  EXPECT_EQ(trimmedExampleText(exact), exact);
  // The 2001st code point is dropped and the emoji before it stays whole.
  EXPECT_EQ(trimmedExampleText(exact + "b"), exact);
  // The byte FF cannot occur in UTF-8, and such text throws instead of being cut or passed on.
  EXPECT_ANY_THROW(trimmedExampleText("\xFF"));
}

TEST(ToneQueryFormat, ExamplesKeepOnlyThisToneFromThisSource) {
  const auto entry = [](const char* source, const char* app, const char* tone, const char* raw, const char* text) {
    return Json{{"source", source},
                {"text", text},
                {"created_at", "2024-05-06T07:08:09Z"},
                {"metadata", {{"tone_app_id", app}, {"tone_id", tone}, {"raw_transcription", raw}}}};
  };
  // The first three entries must be dropped: another source, another tone, and a raw transcription
  // that is blank after trimming. Only the fourth qualifies.
  Json results =
      Json::array({entry("macos", "slack", "t", "r", "x"), entry("windows", "slack", "other", "r", "x"),
                   entry("windows", "slack", "t", "  \n", "x"), entry("windows", "slack", "t", " raw ", "out\n")});
  // Twelve more matches make thirteen in all, of which ten are kept.
  for (int i = 0; i < 12; ++i) results.push_back(entry("windows", "slack", "t", "r", "x"));
  const auto examples = parseToneExamples(Json{{"results", results}}, "slack", "t");
  ASSERT_EQ(examples.size(), 10u);
  // The first match comes first, with both of its texts trimmed.
  EXPECT_EQ(examples[0], (ToneTextExample{"raw", "out", "2024-05-06T07:08:09Z"}));

  EXPECT_ANY_THROW(parseToneExamples(Json::object(), "slack", "t"));
  // An entry from the right source that lacks its other members is an error, not an entry to skip.
  EXPECT_ANY_THROW(parseToneExamples(Json{{"results", Json::array({Json{{"source", "windows"}}})}}, "slack", "t"));
  // The ids are percent-encoded; a bare "&" in a tone id would otherwise end the parameter early.
  EXPECT_EQ(toneExamplesPath("a b", "t&1"),
            "/history-entries?page=1&page_size=10&source=windows&tone_app_id=a%20b&tone_id=t%261");
}

TEST(ToneQueryFormat, RulesAndSettingsReadTheirRequiredMembers) {
  // A fractional id is cut towards zero, 7.9 to 7. An empty application name falls back to the key
  // "k", and a null app leaves both application fields empty.
  const auto rules = parseLearnedToneRules(Json::parse(R"({"results":[
      {"id":7.9,"description":"d","app":{"name":"","key":"k","tone_app_id":"slack"}},
      {"id":-3,"description":"e","app":null}]})"));
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0], (LearnedToneRule{7, "k", "d", "slack"}));
  EXPECT_EQ(rules[1], (LearnedToneRule{-3, "", "e", ""}));
  // A null app is accepted, but a rule without the member is not.
  EXPECT_ANY_THROW(parseLearnedToneRules(Json::parse(R"({"results":[{"id":1,"description":"d"}]})")));
  // 1e300 fits no integer type, and converting it unchecked would be undefined behaviour, so it
  // must throw.
  EXPECT_ANY_THROW(parseLearnedToneRules(Json::parse(R"({"results":[{"id":1e300,"description":"d","app":{}}]})")));

  const ToneLearningSetting setting =
      parseToneLearningSetting(Json::parse(R"({"enabled":true,"pending_rule_count":2.7})"));
  EXPECT_TRUE(setting.enabled);
  // The count is cut like the rule id, 2.7 to 2.
  EXPECT_EQ(setting.pendingRuleCount, 2);
  EXPECT_ANY_THROW(parseToneLearningSetting(Json::parse(R"({"enabled":1,"pending_rule_count":2})")));

  // An object is accepted in place of an array: its values are the models and its keys are
  // ignored.
  EXPECT_EQ(parseToneModelList(Json::parse(R"({"a":{"id":"x","name":"X"}})")),
            (std::vector<ToneModelOption>{{"x", "X"}}));
  EXPECT_TRUE(parseToneModelList(Json(nullptr)).empty());
  EXPECT_ANY_THROW(parseToneModelList(Json::parse(R"([{"id":"x"}])")));

  const SharedToneDraft draft = parseSharedToneDraft(
      R"({"app":{"app_id":"slack","display_name":"Slack","source":"windows"},
          "tone":{"name":"Brief","prompt":"p","postprocess_model":"","model":"m"},
          "example":{"raw_text":"r","polished_text":"p"}})");
  EXPECT_EQ(draft.appId, "slack");
  // The empty "postprocess_model" falls back to "model", as in the catalog.
  EXPECT_EQ(draft.tone.postprocessModel, "m");
  // The last field is the creation time, which a shared example does not carry.
  EXPECT_EQ(draft.example, (ToneTextExample{"r", "p", ""}));
  EXPECT_ANY_THROW(parseSharedToneDraft(R"({"app":{},"tone":{"name":"n"}})"));
}

}  // namespace
}  // namespace murmurquill
