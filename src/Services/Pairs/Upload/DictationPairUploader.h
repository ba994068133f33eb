#pragma once
// Sends closed dictation pairs to the backend while the signed-in user's data sync is on. One at
// a time on its serial executor (on the shared pool): at start it sweeps the store's uploadable pairs, then sends each pair the
// coordinator hands over after the store confirmed its close. Before every pair it reads the
// data-sync switch; a pair the backend confirms (or already holds) gets an upload receipt so it is
// never sent twice.
//
// Contract
// 1. `upload` never blocks on the network: it queues a copy (at most 50 wait; more are dropped,
//    and the next start's sweep offers them again as long as the store lists them).
// 2. At most one PUT every 1,100 ms on the platform's steady clock; each exchange has a 30 s
//    limit and a 1 MiB reply cap; cookies, redirects and automatic authentication are off; the
//    token and bodies are wiped after use. A 401 is recovered once with a fresh token.
// 3. The audio id becomes a path segment only when it is 1-128 bytes of [A-Za-z0-9._:-].
// 4. Data sync off, a failed settings call or an unexpected upload status ends the start-up
//    sweep; queued pairs are still taken one by one, each asking for the switch again.
// 5. `stop` (and destruction) cancels an exchange in flight and waits for it to end; not from
//    inside the uploader's own work.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Services/Authentication/AccessTokenProvider.h"
#include "Services/Pairs/Capture/PairCaptureServices.h"
#include "Services/Pairs/Upload/PairUploadReplies.h"

namespace murmurquill::pairs {

inline constexpr std::size_t maxQueuedUploads = 50;
inline constexpr std::int64_t uploadSpacingMs = 1100;
inline constexpr std::size_t maxPairReplyBytes = 1048576;
inline constexpr std::size_t maxUploadTextCodePoints = 20000;

// What the uploader tells the account's dictionary learning (absent until the dictionary session
// exists): every offered pair's dictation, and that an edited pair reached the backend.
class IPairDictionaryFeed {
 public:
  virtual ~IPairDictionaryFeed() = default;
  virtual void setText(const std::string& dictationId) = 0;
  virtual void restartBackoff() = 0;
};

class DictationPairUploader final : public IPairUploadSink {
 public:
  struct Impl;

  // `restBase` such as "https://api.example/api" or "http://127.0.0.1:1234"; "/api" is added when
  // it does not end with it.
  DictationPairUploader(IPairCaptureStore& store, IAccessTokenProvider& tokens, std::string restBase,
                        std::weak_ptr<IPairDictionaryFeed> dictionary);
  ~DictationPairUploader() override;
  DictationPairUploader(const DictationPairUploader&) = delete;
  DictationPairUploader& operator=(const DictationPairUploader&) = delete;

  void upload(const PairRecord& pair) override;
  void stop();

 private:
  std::unique_ptr<Impl> impl_;
};

// The upload body of a pair (compact JSON, keys ascending), or nothing when the pair is not one to
// upload.
std::optional<std::string> buildPairUploadBody(const PairRecord& pair);
// The first `limit` code points of `text` in UTF-8, without U+0000 and unpaired surrogates.
std::string truncateToCodePoints(std::u16string_view text, std::size_t limit);
bool isUsablePairAudioId(std::string_view audioId);

}  // namespace murmurquill::pairs
