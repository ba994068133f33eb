#pragma once
// Where tone-share links wait for the Tone page of the right account: a link that arrives before
// anybody is signed in waits unclaimed and goes to the next signed-in account; a link the Tone
// page has opened for an account is not handed to it again.
//
// Contract
// 1. UI thread only.
// 2. Account keys are the SHA-256 hex of the account id; the empty key means nobody is signed in.
// 3. This in-memory inbox keeps its receipts for the life of the application; it never fails to
//    save, and it keeps at most 64 receipts (the oldest go first).

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "App/NativeShell/ToneShareLink.h"

namespace murmurquill {

struct ToneShareReceipt {
  std::string account;  // empty: not claimed by an account yet
  ToneShareLink link;
  bool handled = false;
  friend bool operator==(const ToneShareReceipt&, const ToneShareReceipt&) = default;
};

class IToneShareInbox {
 public:
  virtual ~IToneShareInbox() = default;
  // True when the link is to reach the main view of `accountKey` now.
  virtual bool record(const std::string& accountKey, const ToneShareLink& link) = 0;
  virtual std::optional<ToneShareReceipt> find(const std::string& accountKey, const ToneShareLink& link) const = 0;
  // Gives every unclaimed receipt to the account, then lists its links not yet opened.
  virtual std::vector<ToneShareLink> pendingFor(const std::string& accountKey) = 0;
  virtual void markOpened(const std::string& accountKey, const ToneShareLink& link) = 0;
  virtual bool lastSaveFailed() const = 0;
  virtual bool save() = 0;
};

class MemoryToneShareInbox final : public IToneShareInbox {
 public:
  bool record(const std::string& accountKey, const ToneShareLink& link) override;
  std::optional<ToneShareReceipt> find(const std::string& accountKey, const ToneShareLink& link) const override;
  std::vector<ToneShareLink> pendingFor(const std::string& accountKey) override;
  void markOpened(const std::string& accountKey, const ToneShareLink& link) override;
  bool lastSaveFailed() const override { return false; }
  bool save() override { return true; }
  const std::vector<ToneShareReceipt>& receipts() const noexcept { return receipts_; }

 private:
  std::vector<ToneShareReceipt> receipts_;
};

}  // namespace murmurquill
