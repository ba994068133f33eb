#include "Services/Authentication/SecretJson.h"

#include "platform/crypto/SecureZero.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace murmurquill {
namespace {

void clearSecretString(nlohmann::json& item) noexcept {
  if (!item.is_string()) return;
  auto& text = item.get_ref<std::string&>();
  platform::crypto::secureZero(text.data(), text.size());
  text.clear();
}

}  // namespace

// Walked with a list of its own rather than by recursion: a page's reply may nest deeper than the
// stack allows.
void wipeJsonSecrets(nlohmann::json& value) noexcept {
  std::vector<nlohmann::json*> pending;
  try {
    pending.push_back(&value);
    while (!pending.empty()) {
      nlohmann::json& item = *pending.back();
      pending.pop_back();
      clearSecretString(item);
      if (item.is_structured()) {
        for (auto& child : item) pending.push_back(&child);
      }
    }
  } catch (...) {
    // Out of memory for the list: what is left is cleared one level deep.
    for (nlohmann::json* item : pending) {
      clearSecretString(*item);
      if (item->is_structured()) {
        for (auto& child : *item) clearSecretString(child);
      }
    }
  }
}

std::shared_ptr<const nlohmann::json> shareWipedJson(nlohmann::json value) {
  // The deleter also runs when the control block cannot be allocated.
  return {new nlohmann::json(std::move(value)), [](const nlohmann::json* shared) {
            auto* owned = const_cast<nlohmann::json*>(shared);
            wipeJsonSecrets(*owned);
            delete owned;
          }};
}

}  // namespace murmurquill
