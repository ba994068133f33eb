// Reply bodies of the backend's tone endpoints, read as the tone session reads them: the catalog
// and a shared tone straight from the body, the model lists, learned rules, their evidence, the
// learning switch and the history examples from the parsed body. A reader takes a reply whole or
// throws the JSON library's error or std::runtime_error (the query then answers absent); anything
// else leaving a reader is a finding, and so is a reply taken against the promises its callers
// rely on (placeholders without duplicates, at most ten examples of this source, application and
// tone, each trimmed and cut at 2000 code points).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Services/Backend/ToneQueries.h"
#include "Services/Backend/ToneRecords.h"
#include "platform/core/Utf.h"

namespace {

using namespace murmurquill;
using Json = nlohmann::json;

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "backend_tone_replies: %s\n", what);
  std::abort();
}

// A reader may refuse the reply only with the errors its query turns into "absent".
void readReply(const std::function<void()>& reader) {
  try {
    reader();
  } catch (const Json::exception&) {
  } catch (const std::runtime_error&) {
  }
}

std::size_t codePoints(std::string_view utf8) {
  std::size_t count = 0;
  for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

void checkExampleText(const std::string& text) {
  if (text.empty()) finding("an example with an empty text");
  if (codePoints(text) > 2000) finding("an example text over 2000 code points");
  if (!platform::isWellFormedUtf8(text)) finding("an example text that is not UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  readReply([&] {
    const ToneCatalog catalog = parseToneCatalog(body);
    if (!catalog.loaded) finding("a catalog read but not marked loaded");
    for (const ToneApp& app : catalog.apps) {
      const std::set<std::string> distinct(app.placeholders.begin(), app.placeholders.end());
      if (distinct.size() != app.placeholders.size() || distinct.count("")) finding("placeholders repeat or are empty");
    }
  });
  readReply([&] { (void)parseSharedToneDraft(body); });

  const Json reply = Json::parse(body, nullptr, false);
  if (reply.is_discarded()) return 0;
  readReply([&] { (void)parseToneModelList(reply); });
  readReply([&] { (void)parseLearnedToneRules(reply); });
  readReply([&] { (void)parseToneEvidence(reply); });
  readReply([&] { (void)parseToneLearningSetting(reply); });
  readReply([&] {
    const auto examples = parseToneExamples(reply, "slack", "custom_1");
    if (examples.size() > 10) finding("more than ten examples");
    for (const ToneTextExample& example : examples) {
      checkExampleText(example.before);
      checkExampleText(example.after);
    }
  });
  return 0;
}
