#pragma once
// Where tone-share links wait for the Tone page of the right account: a link that arrives before
// anybody is signed in waits unclaimed and goes to the next signed-in account; a link the Tone
// page has opened for an account is not handed to it again. The receipts survive restarts in one
// preference file per service environment, shared by every account of the data directory.
//
// Contract
// 1. UI thread only.
// 2. Account keys are the SHA-256 hex of the account id; the empty key means nobody is signed in.
// 3. Receipts are kept while younger than 7 days (30 once opened) and at most 64 of them, the
//    oldest going first, which keeps the file far below the store's size limit.
// 4. A store that could not be read is never written over: the inbox then works in memory and
//    every save answers false.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "App/NativeShell/Activation/ToneShareLink.h"
#include "Services/Preferences/JsonLocalPreferencesStore.h"

namespace murmurquill {

struct ToneShareReceipt {
  std::string account;  // empty: not claimed by an account yet
  ToneShareLink link;
  bool handled = false;
  std::int64_t time = 0;  // Unix seconds: when recorded, or when opened once handled
  friend bool operator==(const ToneShareReceipt&, const ToneShareReceipt&) = default;
};

class IToneShareInbox {
 public:
  virtual ~IToneShareInbox() = default;
  // True when the link is to reach the main view of `accountKey` now.
  virtual bool record(const std::string& accountKey, const ToneShareLink& link) = 0;
  // Forgets expired receipts, then the first one the link and key match.
  virtual std::optional<ToneShareReceipt> find(const std::string& accountKey, const ToneShareLink& link) = 0;
  // Gives every unclaimed receipt to the account, then lists its links not yet opened.
  virtual std::vector<ToneShareLink> pendingFor(const std::string& accountKey) = 0;
  virtual void markOpened(const std::string& accountKey, const ToneShareLink& link) = 0;
  virtual bool lastSaveFailed() const = 0;
  virtual bool save() = 0;
};

class ToneShareInbox final : public IToneShareInbox {
 public:
  // Loads the receipts of `environment` from `directory` (created by the first save).
  ToneShareInbox(std::filesystem::path directory, const std::string& environment);

  bool record(const std::string& accountKey, const ToneShareLink& link) override;
  std::optional<ToneShareReceipt> find(const std::string& accountKey, const ToneShareLink& link) override;
  std::vector<ToneShareLink> pendingFor(const std::string& accountKey) override;
  void markOpened(const std::string& accountKey, const ToneShareLink& link) override;
  bool lastSaveFailed() const override { return !saved_; }
  bool save() override;

  const std::vector<ToneShareReceipt>& receipts() const noexcept { return receipts_; }
  std::filesystem::path filePath() const { return store_.filePath(scope_); }

 private:
  void dropExpired(std::int64_t now);
  // The first receipt of the link whose account is empty or `accountKey` (any account for an
  // empty key when `anyAccountForEmptyKey`).
  ToneShareReceipt* match(const std::string& accountKey, const ToneShareLink& link, bool anyAccountForEmptyKey);

  JsonLocalPreferencesStore store_;
  LocalPreferencesScopeKey scope_;
  std::vector<ToneShareReceipt> receipts_;
  bool writable_ = false;
  bool saved_ = true;
};

}  // namespace murmurquill
