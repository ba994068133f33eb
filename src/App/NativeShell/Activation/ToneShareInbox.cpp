#include "App/NativeShell/Activation/ToneShareInbox.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/core/Clock.h"

namespace murmurquill {
namespace {

constexpr std::size_t receiptLimit = 64;
constexpr std::int64_t unopenedRetention = 604800;  // 7 days
constexpr std::int64_t openedRetention = 2592000;   // 30 days

std::int64_t nowSeconds() {
  const std::int64_t ms = platform::systemTimeMs();
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

// A stored receipt array [code, n, account, time, opened], kept only when the code and n are
// exactly what a link of the application would carry.
std::optional<ToneShareReceipt> receiptOf(const std::string& text) {
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_array() || value.size() != 5) return std::nullopt;
  if (!value[0].is_string() || !value[1].is_string() || !value[2].is_string() || !value[3].is_number_integer() ||
      !value[4].is_boolean()) {
    return std::nullopt;
  }
  const auto& code = value[0].get_ref<const std::string&>();
  const auto& name = value[1].get_ref<const std::string&>();
  if (code.size() != 8 || name.empty() || name.size() > 64) return std::nullopt;
  const auto link = sharedToneLink(code, name);
  if (!link) return std::nullopt;
  const std::int64_t time = value[3].is_number_unsigned()
                                ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                      value[3].get<std::uint64_t>(), static_cast<std::uint64_t>(INT64_MAX)))
                                : value[3].get<std::int64_t>();
  return ToneShareReceipt{value[2].get<std::string>(), *link, value[4].get<bool>(), time};
}

// A link without a usable name is kept under its code as the name, so it is saved, comes back from
// the file (whose entries need a name) and matches its receipt afterwards.
ToneShareLink named(const ToneShareLink& link) {
  if (!link.name.empty()) return link;
  return ToneShareLink{link.code, link.code};
}

}  // namespace

ToneShareInbox::ToneShareInbox(std::filesystem::path directory, const std::string& environment)
    : store_(std::move(directory)), scope_(localPreferencesFileStem({environment, ""})) {
  const auto loaded = store_.load(scope_);
  writable_ = loaded.status != LocalPreferencesLoadStatus::Unavailable;
  if (loaded.document) {
    // The store hands its entries unordered: read them in the order they were written ("0", "1",
    // ... "10"), which the sort by time below keeps among equal times.
    std::vector<std::pair<std::string, std::string>> entries(loaded.document->entries.begin(),
                                                             loaded.document->entries.end());
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return a.first.size() != b.first.size() ? a.first.size() < b.first.size() : a.first < b.first;
    });
    for (const auto& [name, text] : entries) {
      if (auto receipt = receiptOf(text)) receipts_.push_back(std::move(*receipt));
    }
  }
  dropExpired(nowSeconds());
  std::stable_sort(receipts_.begin(), receipts_.end(),
                   [](const ToneShareReceipt& a, const ToneShareReceipt& b) { return a.time < b.time; });
}

void ToneShareInbox::dropExpired(std::int64_t now) {
  std::erase_if(receipts_, [now](const ToneShareReceipt& receipt) {
    if (receipt.time > now) return true;
    return now - receipt.time >= (receipt.handled ? openedRetention : unopenedRetention);
  });
}

ToneShareReceipt* ToneShareInbox::match(const std::string& accountKey, const ToneShareLink& link,
                                        bool anyAccountForEmptyKey) {
  for (auto& receipt : receipts_) {
    if (receipt.link != link) continue;
    if (receipt.account.empty() || receipt.account == accountKey || (anyAccountForEmptyKey && accountKey.empty())) {
      return &receipt;
    }
  }
  return nullptr;
}

bool ToneShareInbox::record(const std::string& accountKey, const ToneShareLink& received) {
  const ToneShareLink link = named(received);
  const std::int64_t now = nowSeconds();
  dropExpired(now);
  if (auto* receipt = match(accountKey, link, true)) {
    if (receipt->handled || accountKey.empty()) return false;
    if (!receipt->account.empty()) return true;
    receipt->account = accountKey;
    if (save()) return true;
    receipt->account.clear();
    return false;
  }
  if (receipts_.size() >= receiptLimit) receipts_.erase(receipts_.begin());
  receipts_.push_back(ToneShareReceipt{accountKey, link, false, now});
  (void)save();  // a link whose receipt could not be kept still goes to the page
  return !accountKey.empty();
}

std::optional<ToneShareReceipt> ToneShareInbox::find(const std::string& accountKey, const ToneShareLink& link) {
  dropExpired(nowSeconds());
  if (const auto* receipt = match(accountKey, named(link), false)) return *receipt;
  return std::nullopt;
}

std::vector<ToneShareLink> ToneShareInbox::pendingFor(const std::string& accountKey) {
  std::vector<ToneShareLink> links;
  if (accountKey.empty()) return links;
  dropExpired(nowSeconds());
  std::vector<ToneShareReceipt*> bound;
  for (auto& receipt : receipts_) {
    if (!receipt.handled && receipt.account.empty()) {
      receipt.account = accountKey;
      bound.push_back(&receipt);
    }
  }
  // A claim that could not be saved is undone: the links then wait for the next attempt rather
  // than reaching this account's page unrecorded.
  if (!bound.empty() && !save()) {
    for (auto* receipt : bound) receipt->account.clear();
  }
  for (const auto& receipt : receipts_) {
    if (!receipt.handled && receipt.account == accountKey) links.push_back(receipt.link);
  }
  return links;
}

void ToneShareInbox::markOpened(const std::string& accountKey, const ToneShareLink& link) {
  auto* receipt = match(accountKey, named(link), false);
  if (!receipt || receipt->account != accountKey || receipt->handled) return;
  receipt->handled = true;
  receipt->time = nowSeconds();
  (void)save();
}

bool ToneShareInbox::save() {
  saved_ = false;
  if (!writable_) return false;
  StoredLocalPreferencesDocument document;
  document.schemaVersion = 1;
  for (std::size_t i = 0; i < receipts_.size(); ++i) {
    const auto& r = receipts_[i];
    document.entries[std::to_string(i)] =
        nlohmann::json::array({r.link.code, r.link.name, r.account, r.time, r.handled}).dump();
  }
  saved_ = store_.save(scope_, document).status == LocalPreferencesSaveStatus::Saved;
  return saved_;
}

}  // namespace murmurquill
