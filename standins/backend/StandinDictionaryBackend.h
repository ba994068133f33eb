#pragma once
// The dictionary endpoints of the backend stand-in, one dictionary per account (the "sub" claim
// of a JWT-shaped bearer token; every other token shares the account "").
//
// 1. GET /api/dictionary-items?page=n&page_size=m answers {"count","page","page_size","results"}
//    with the account's items ordered by dictionary id, position and id.
// 2. GET /api/dictionary-items?source=learned&learned_by=<platform>&page_size=m and either
//    "cursor=<c>" or "learned_after=<t>" pages through that platform's learned entries:
//    {"has_more","next_cursor","results"}; the last page's cursor names the feed's end. Cursors are opaque texts that
//    hold "&", "=", "/" and a blank, so they only survive a request when percent-encoded; a
//    cursor handed out before `expireCursors` (or one never handed out) answers 422.
// 3. GET /api/dictionaries?lang=default&os=windows answers [] until the default dictionary
//    exists, then [{"id","lang":"default","os":"windows"}]; POST to the same path creates it
//    (201) or answers 409 when it exists. `raceNextDefaultCreation` makes the next POST create it
//    and still answer 409, as when another client won the race.
// 4. POST /api/dictionaries/{d}/items {"type","key","value","source"} stores a new item (201);
//    PUT /api/dictionaries/{d}/items/{id} {"type","key","value"} changes one; DELETE removes one
//    (204). An unknown dictionary or item answers 404; a body of the wrong shape 400.
// 5. GET and PATCH {"enabled"} /api/dictionary-learning-settings answer
//    {"enabled","pending_word_count"}.
// 6. Seeded entries (`seedMapping`, `seedWord`) are given to every account when it first uses the
//    dictionary; `addEntry` serves one account only.
// 7. Thread-safe: called from the stand-in's server thread and from tests at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "standins/common/LoopbackHttpServer.h"

namespace murmurquill::standins {

class StandinDictionaryBackend {
 public:
  StandinDictionaryBackend();
  ~StandinDictionaryBackend();
  StandinDictionaryBackend(const StandinDictionaryBackend&) = delete;
  StandinDictionaryBackend& operator=(const StandinDictionaryBackend&) = delete;

  // The answer for a request under "/api" of `account`, or nothing when it is not a dictionary
  // path.
  std::optional<ScriptedResponse> answer(const RecordedRequest& request, const std::string& account);

  void seedMapping(const std::string& key, const std::string& value);
  void seedWord(const std::string& value);
  // Stores an item in the account's default dictionary (made when missing); returns its id.
  std::int64_t addEntry(const std::string& type, const std::string& key, const std::string& value,
                        const std::string& account = {}, const std::string& source = "manual");
  // The account's items as a JSON array text.
  std::string items(const std::string& account = {}) const;
  // Appends an item to the platform's learned feed of the account and to its dictionary (a JSON
  // object text; "id" and "dictionary_id" are filled in when missing).
  void addLearned(const std::string& platform, const std::string& itemJson, const std::string& account = {});
  void expireCursors();
  void raceNextDefaultCreation(const std::string& account = {});
  void setLearning(bool enabled, std::int64_t pendingWordCount, const std::string& account = {});
  bool learningEnabled(const std::string& account = {}) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace murmurquill::standins
