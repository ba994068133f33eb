#include "App/NativeShell/ToneShareInbox.h"

#include <algorithm>

namespace murmurquill {
namespace {
constexpr std::size_t receiptLimit = 64;
}

bool MemoryToneShareInbox::record(const std::string& accountKey, const ToneShareLink& link) {
  for (auto& receipt : receipts_) {
    if (receipt.link != link) continue;
    if (receipt.account == accountKey) return !accountKey.empty() && !receipt.handled;
    if (receipt.account.empty() && !accountKey.empty()) {
      receipt.account = accountKey;
      return !receipt.handled;
    }
  }
  if (receipts_.size() >= receiptLimit) receipts_.erase(receipts_.begin());
  receipts_.push_back(ToneShareReceipt{accountKey, link, false});
  return !accountKey.empty();
}

std::optional<ToneShareReceipt> MemoryToneShareInbox::find(const std::string& accountKey,
                                                           const ToneShareLink& link) const {
  for (const auto& receipt : receipts_) {
    if (receipt.link == link && (receipt.account == accountKey || receipt.account.empty())) return receipt;
  }
  return std::nullopt;
}

std::vector<ToneShareLink> MemoryToneShareInbox::pendingFor(const std::string& accountKey) {
  std::vector<ToneShareLink> links;
  if (accountKey.empty()) return links;
  for (auto& receipt : receipts_) {
    if (receipt.account.empty()) receipt.account = accountKey;
    if (receipt.account == accountKey && !receipt.handled) links.push_back(receipt.link);
  }
  return links;
}

void MemoryToneShareInbox::markOpened(const std::string& accountKey, const ToneShareLink& link) {
  for (auto& receipt : receipts_) {
    if (receipt.link == link && receipt.account == accountKey) receipt.handled = true;
  }
}

}  // namespace murmurquill
