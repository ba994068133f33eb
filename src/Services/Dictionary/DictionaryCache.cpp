/*
 * Turns the cached dictionary into JSON text and back, and moves that text to and from disk.
 * Reading runs from readDictionaryCache, which checks the size, into parseDictionaryCache, which
 * checks version and scope before it takes the lists; a refusal at either stage gives an empty
 * optional instead of partial content. Writing is split into writeDictionaryTemporary and
 * commitDictionaryTemporary, so that a caller can do the slow write unlocked and hold a lock for
 * the move alone. The functions share no state.
 */
#include "Services/Dictionary/DictionaryCache.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "Services/Dictionary/DictionaryReplies.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Text/JsonNumbers.h"
#include "platform/core/ExceptionReason.h"
#include "platform/fs/FileReplace.h"

namespace murmurquill {
namespace {

using Json = nlohmann::json;

// The range check in parseDictionaryCache uses strict comparisons, so this second itself, the
// first of year 10000, is still accepted.
constexpr std::int64_t kCalendarLimitSeconds = 253402300800;

// The limit is inclusive: with a limit of 1000, an array of 1000 elements passes and one of 1001
// throws. The check comes before the reserve, so an oversized list costs no allocation here.
std::vector<DictionaryEntry> entriesOf(const Json& array, std::size_t limit) {
  if (!array.is_array() || array.size() > limit) throw std::runtime_error("dictionary cache list");
  std::vector<DictionaryEntry> out;
  out.reserve(array.size());
  for (const Json& element : array) out.push_back(parseDictionaryEntry(element));
  return out;
}

// The fallback stands for an absent name alone. A name that is present with null or another type
// makes get throw, which refuses the whole cache.
bool booleanOr(const Json& document, const char* name, bool fallback) {
  const auto found = document.find(name);
  return found == document.end() ? fallback : found->get<bool>();
}

std::string textOr(const Json& document, const char* name) {
  const auto found = document.find(name);
  return found == document.end() ? std::string() : found->get<std::string>();
}

}  // namespace

std::string serializeDictionaryCache(const DictionaryCacheContent& content, std::string_view scope) {
  Json items = Json::array();
  for (const auto& entry : content.entries) items.push_back(dictionaryEntryToJson(entry));
  Json queue = Json::array();
  for (const auto& entry : content.learnedQueue) queue.push_back(dictionaryEntryToJson(entry));
  Json feeds = Json::object();
  for (std::size_t i = 0; i < kLearnedFeedPlatforms.size(); ++i) {
    feeds[kLearnedFeedPlatforms[i]] = Json{{"cursor", content.feeds[i].cursor}, {"since", content.feeds[i].since}};
  }
  // The cast drops the fraction of a second, so a time read back can differ from the one in memory
  // by just under a second.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(content.refreshedAt.time_since_epoch()).count();
  Json document{{"version", 3},
                {"scope", std::string(scope)},
                {"loaded", content.loaded},
                {"refreshed", static_cast<std::int64_t>(seconds)},
                {"items", std::move(items)},
                {"suppress_learning_prompts", content.suppressLearningPrompts},
                {"off_prompt_dismissed", content.offPromptDismissed},
                {"learned_queue", std::move(queue)},
                {"learning_feeds", std::move(feeds)}};
  if (content.learning) {
    document["learning"] =
        Json{{"enabled", content.learning->enabled}, {"pending_word_count", content.learning->pendingWordCount}};
  }
  return document.dump();  // nlohmann's objects keep their keys in byte order
}

std::optional<DictionaryCacheContent> parseDictionaryCache(std::string_view text, std::string_view scope) {
  try {
    const Json document = Json::parse(text.begin(), text.end());
    if (!document.is_object()) return std::nullopt;
    const std::int64_t version = truncatedInt64(document.at("version"));
    if (version < 1 || version > 3 || document.at("scope").get<std::string>() != scope) return std::nullopt;
    DictionaryCacheContent content;
    content.entries = entriesOf(document.at("items"), static_cast<std::size_t>(kMaxDictionaryItems));
    // The older fields are read first so that a "windows" position below can replace them. The
    // pair is replaced as a whole: "learned_cursor" "a" followed by a feed holding just "cursor"
    // "b" ends with cursor "b" and an empty since.
    content.feeds[kWindowsFeed] = {textOr(document, "learned_cursor"), textOr(document, "learned_since")};
    // A "learning_feeds" that is not an object is passed over rather than refused, and the
    // positions set above stay.
    if (const auto feeds = document.find("learning_feeds"); feeds != document.end() && feeds->is_object()) {
      for (std::size_t i = 0; i < kLearnedFeedPlatforms.size(); ++i) {
        const auto feed = feeds->find(kLearnedFeedPlatforms[i]);
        if (feed == feeds->end()) continue;
        content.feeds[i] = {textOr(*feed, "cursor"), textOr(*feed, "since")};
      }
    }
    content.suppressLearningPrompts = booleanOr(document, "suppress_learning_prompts", false);
    content.offPromptDismissed = booleanOr(document, "off_prompt_dismissed", false);
    if (const auto queue = document.find("learned_queue"); queue != document.end()) {
      content.learnedQueue = entriesOf(*queue, kMaxLearnedQueue);
    }
    if (const auto learning = document.find("learning"); learning != document.end()) {
      DictionaryLearningSettings settings{learning->at("enabled").get<bool>(),
                                          truncatedInt64(learning->at("pending_word_count"))};
      if (settings.pendingWordCount < 0) return std::nullopt;
      content.learning = settings;
    }
    // Beyond year 9999 either way the clock's own representation could overflow.
    const std::int64_t refreshed = truncatedInt64(document.at("refreshed"));
    if (refreshed < -kCalendarLimitSeconds || refreshed > kCalendarLimitSeconds) return std::nullopt;
    content.refreshedAt = std::chrono::system_clock::time_point(std::chrono::seconds(refreshed));
    content.loaded = booleanOr(document, "loaded", true);
    return content;
  } catch (...) {
    // Anything that stops the reading makes the cache unreadable, which the caller is told.
    return std::nullopt;
  }
}

std::filesystem::path writeDictionaryTemporary(const std::filesystem::path& file, std::uint64_t number,
                                               const std::string& bytes) {
  std::filesystem::path temporary = file;
  temporary += "." + std::to_string(number) + ".tmp";
  try {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Buffered bytes may reach the disk no earlier than here, so the stream is tested after
    // closing; a test before it could miss a full disk.
    out.close();
    // Caught just below, so this failure takes the same cleanup as an exception from the directory
    // creation.
    if (!out) throw DictionaryError::localWriteFailed;
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw DictionaryError::localWriteFailed;
  }
  return temporary;
}

// Takes over the temporary file: it is either moved onto the target or, when the move answers
// nonzero, removed before the throw.
void commitDictionaryTemporary(const std::filesystem::path& temporary, const std::filesystem::path& file) {
  if (platform::fs::moveFileReplaceWriteThrough(temporary, file) != 0) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw DictionaryError::localWriteFailed;
  }
}

// Files are matched by name alone, whichever session's number they carry, so the session calls
// this before its own first write. A directory that cannot be opened ends the loop at once and
// gives 0.
std::size_t removeAbandonedDictionaryTemporaries(const std::filesystem::path& file) {
  std::size_t removed = 0;
  std::error_code error;
  const std::string prefix = file.filename().string() + ".";
  for (std::filesystem::directory_iterator it(file.parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    // For "snapshot.json" the prefix has 14 characters, so "snapshot.json.12.tmp" with 20 leaves
    // the 2 digits "12". "snapshot.json.tmp" has 17 and passes both name tests by sharing a dot;
    // without the length test the subtraction below would wrap.
    if (!name.starts_with(prefix) || !name.ends_with(".tmp") || name.size() <= prefix.size() + 4) continue;
    const std::string_view digits(name.data() + prefix.size(), name.size() - prefix.size() - 4);
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
    std::error_code ignored;
    if (std::filesystem::remove(it->path(), ignored)) ++removed;
  }
  return removed;
}

std::optional<DictionaryCacheContent> readDictionaryCache(const std::filesystem::path& file, std::string_view scope) {
  try {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    const auto size = std::filesystem::file_size(file, error);
    if (error || size > kMaxDictionaryCacheBytes) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size is tested again because the file can grow between the first test and the end of the
    // read.
    if (in.bad() || text.size() > kMaxDictionaryCacheBytes) return std::nullopt;
    return parseDictionaryCache(text, scope);
  } catch (...) {
    // Reached by exceptions from the file access; parseDictionaryCache swallows its own, so a
    // refused text leaves no diagnostic.
    writeRecordingDiagnostic("stage=dictionary_cache_unreadable kept=nothing reason=",
                             platform::currentExceptionKind());
    return std::nullopt;
  }
}

}  // namespace murmurquill
