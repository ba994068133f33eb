/*
 * Keeps a key per folder in the desktop's keyring through libsecret, stored as Base64 text. The
 * public functions wrap a blocking work function in a lambda and give it to runBounded, which runs
 * it on a thread and limits the wait. Caller and worker share the call's state, since a worker
 * that overstays is left to run on. Answers separate a key that is missing from a keyring that
 * could not be asked or stayed locked, so a caller does not take a locked keyring for an empty
 * one.
 */
#include "platform/crypto/SecretServiceKey.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/core/Environment.h"
#include "platform/crypto/Base64.h"
#include "platform/crypto/SecureZero.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill::platform::crypto {
namespace {

constexpr char kSecretServiceName[] = "org.freedesktop.secrets";
constexpr char kKeyItemLabel[] = "MurmurQuill protection key";
// After a cancellation libsecret answers within a round trip of the bus; past this the worker is
// left to finish alone rather than hold the caller.
constexpr auto kCancellationGrace = std::chrono::milliseconds(2000);

// Built once and kept for the life of the process, as store, search and clear must all use the
// same schema to meet the same items. The zeroed entry after "folder" ends the attribute list.
const SecretSchema* protectionKeySchema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.murmurquill.UserProtectionKey";
    // With no flags set, the schema's name takes part in matching, so items of other programs that
    // also have a "folder" attribute are not found.
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = "folder";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &schema;
}

// Leaves the key empty; lookupWork adds it afterwards on the one path that has found it.
SecretServiceAnswer keyringAnswer(SecretServiceStatus status, std::string reason) {
  SecretServiceAnswer answer;
  answer.status = status;
  answer.reason = std::move(reason);
  return answer;
}

// The libsecret error's own text names the D-Bus failure (never a secret); a cancellation is ours.
SecretServiceAnswer failedCall(const char* what, GError* error) {
  // Takes ownership of the error and frees it, so a caller must not use it afterwards. A null
  // error is allowed and leaves `what` alone as the reason.
  std::string reason = what;
  if (error != nullptr) {
    reason += g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ? ": no answer in time"
                                                                       : std::string(": ") + error->message;
    g_error_free(error);
  }
  return keyringAnswer(SecretServiceStatus::unavailable, std::move(reason));
}

// GIO would otherwise run dbus-launch to make a session bus when none is named: a keyring is
// looked for only on the session's own bus.
bool sessionBusNamed() {
  const auto address = environmentVariable("DBUS_SESSION_BUS_ADDRESS");
  // A named address is taken at its word, without a connection attempt; one that leads nowhere
  // shows up later as a failed call.
  if (address && !address->empty()) return true;
  const auto runtime = environmentVariable("XDG_RUNTIME_DIR");
  if (!runtime || runtime->empty()) return false;
  // Without an address the bus must be a socket at the runtime folder's "bus"; a plain file of
  // that name does not count.
  struct stat info {};
  return ::stat((std::filesystem::path(*runtime) / "bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The process's shared session connection, which libsecret uses too; a bus that goes away must
// not end the program.
GDBusConnection* sessionBus(GCancellable* cancel, GError** error) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancel, error);
  if (bus != nullptr) g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

// The key's encoded form, zeroed on destruction. It cannot be copied, so caller and worker share
// one object by pointer.
struct WipedText {
  std::string text;
  explicit WipedText(std::string value) : text(std::move(value)) {}
  ~WipedText() { secureZero(text.data(), text.size()); }
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
};

// What the waiting caller and its worker share. The mutex guards `done` and `answer`; the
// cancellable is released with the last owner, so it stays valid for a worker that outlives the
// wait.
struct BoundedCall {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  SecretServiceAnswer answer;
  GCancellable* cancel = g_cancellable_new();
  ~BoundedCall() { g_object_unref(cancel); }
};

// Runs `work` on a thread of its own and waits for it at most `limit` (real time: the keyring is
// another process) and the grace of its cancellation.
SecretServiceAnswer runBounded(std::chrono::milliseconds limit,
                               std::function<SecretServiceAnswer(GCancellable*)> work) {
  // Checked before the thread starts, so a process without a session bus gets its answer at once
  // instead of waiting out the limit.
  if (!sessionBusNamed()) return keyringAnswer(SecretServiceStatus::unavailable, "no session bus");
  auto call = std::make_shared<BoundedCall>();
  std::thread worker = platform::startThread(platform::ThreadRole::worker, [call, work = std::move(work)] {
    // Runs without the lock: wait_for must take the mutex again before it can return, so holding
    // it here would defeat the time limit.
    SecretServiceAnswer answer = work(call->cancel);
    std::lock_guard lock(call->mutex);
    call->answer = std::move(answer);
    call->done = true;
    call->finished.notify_all();
  });
  std::unique_lock lock(call->mutex);
  // The predicate covers a worker that finished before the wait began. With a limit of 5000 ms the
  // longest wait is about 5000 + 2000 = 7000 ms, the second part only after the cancellation.
  if (!call->finished.wait_for(lock, limit, [&] { return call->done; })) {
    g_cancellable_cancel(call->cancel);
    // An answer that arrives during the grace is returned as it is, even a success that overtook
    // the cancellation.
    if (!call->finished.wait_for(lock, kCancellationGrace, [&] { return call->done; })) {
      lock.unlock();
      worker.detach();  // it owns its share of the call and ends with the keyring's answer
      return keyringAnswer(SecretServiceStatus::unavailable, "keyring: no answer in time");
    }
  }
  SecretServiceAnswer answer = std::move(call->answer);
  lock.unlock();
  worker.join();
  return answer;
}

struct ServiceOwner {
  SecretService* service = nullptr;
  ~ServiceOwner() {
    if (service != nullptr) g_object_unref(service);
  }
};

// A connection of its own to the keyring for each call: a keyring that restarted has forgotten
// the sessions of the previous one.
SecretService* openService(GCancellable* cancel, GError** error) {
  GDBusConnection* bus = sessionBus(cancel, error);
  if (bus == nullptr) return nullptr;
  g_object_unref(bus);
  return secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cancel, error);
}

// The table stores pointers, not copies, and frees neither key nor value. The folder string must
// therefore outlive this object.
struct AttributesOwner {
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  explicit AttributesOwner(const std::string& folder) {
    g_hash_table_insert(table, const_cast<char*>("folder"), const_cast<char*>(folder.c_str()));
  }
  ~AttributesOwner() { g_hash_table_unref(table); }
};

// The folder's unlocked items, or what kept them from being read.
struct FoundItems {
  GList* items = nullptr;
  // Not freed by the destructor: whoever finds it set passes it to failedCall, which frees it.
  GError* error = nullptr;
  ~FoundItems() { g_list_free_full(items, g_object_unref); }
};

void searchItems(SecretService* service, const std::string& folder, GCancellable* cancel, FoundItems& found) {
  AttributesOwner attributes(folder);
  // Unlocking may ask the user (a prompt of the keyring); the caller's limit bounds it.
  const auto flags =
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
  // All matches are requested, not just the first, so the caller can pass over an unusable item
  // and try the next.
  found.items =
      secret_service_search_sync(service, protectionKeySchema(), attributes.table, flags, cancel, &found.error);
}

// Whether a collection stays locked after the user was asked to unlock it: a locked collection
// may hide its items from a search, so finding none there proves nothing.
bool collectionsStayLocked(SecretService* service, GCancellable* cancel, GError** error) {
  // True with the error set means the collections could not be read at all; the caller reports
  // that error instead of a plain "locked".
  if (!secret_service_load_collections_sync(service, cancel, error)) return true;
  GList* collections = secret_service_get_collections(service);
  GList* locked = nullptr;
  for (GList* at = collections; at != nullptr; at = at->next) {
    if (secret_collection_get_locked(static_cast<SecretCollection*>(at->data)))
      locked = g_list_prepend(locked, at->data);
  }
  bool stays = false;
  if (locked != nullptr) {
    GList* unlocked = nullptr;
    const gint count = secret_service_unlock_sync(service, locked, cancel, &unlocked, error);
    // Counts what was really unlocked: with two locked collections and one unlocked by the user, 1
    // < 2, so one stays locked.
    stays = *error != nullptr || count < static_cast<gint>(g_list_length(locked));
    g_list_free_full(unlocked, g_object_unref);
    // This list borrows its elements from `collections`, so only its cells are freed here; the
    // references go with the full list below.
    g_list_free(locked);
  }
  g_list_free_full(collections, g_object_unref);
  return stays;
}

// Searches, and if nothing turns up, has locked collections unlocked and searches again. Only then
// may it answer that the key is missing.
SecretServiceAnswer lookupWork(const std::string& folder, GCancellable* cancel) {
  GError* error = nullptr;
  ServiceOwner owner;
  owner.service = openService(cancel, &error);
  if (owner.service == nullptr) return failedCall("keyring unreachable", error);
  auto found = std::make_unique<FoundItems>();
  searchItems(owner.service, folder, cancel, *found);
  // The exchange empties the field as failedCall frees the error, so no dangling pointer stays
  // behind in `found`.
  if (found->error != nullptr) return failedCall("keyring search failed", std::exchange(found->error, nullptr));
  if (found->items == nullptr) {
    if (collectionsStayLocked(owner.service, cancel, &error)) {
      if (error != nullptr) return failedCall("keyring locked", error);
      return keyringAnswer(SecretServiceStatus::unavailable, "keyring locked");
    }
    // The unlocking may have revealed items, so the search is repeated with a fresh holder; the
    // old one held neither items nor an error.
    found = std::make_unique<FoundItems>();
    searchItems(owner.service, folder, cancel, *found);
    if (found->error != nullptr) return failedCall("keyring search failed", std::exchange(found->error, nullptr));
  }
  SecretServiceAnswer answer = keyringAnswer(SecretServiceStatus::missing, "no key in the keyring");
  bool locked = false;
  for (GList* at = found->items; at != nullptr; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    // A locked item does not end the loop, as a later one may be readable. Locked then valid gives
    // ok; undecodable then locked gives unavailable.
    if (secret_item_get_locked(item)) {
      locked = true;
      continue;
    }
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr) continue;
    gsize size = 0;
    const gchar* text = secret_value_get(value, &size);
    // The text belongs to the secret value, so it is decoded before that reference is dropped.
    auto decoded = decodeBase64(std::string_view(text, size));
    secret_value_unref(value);
    // Both the encoding and the exact length must be right. An item failing either is passed over
    // and the status stays missing, with only the reason changed.
    if (decoded && decoded.value().size() == kSecretServiceKeySize) {
      answer = keyringAnswer(SecretServiceStatus::ok, "");
      answer.key = std::move(decoded.value());
      break;
    }
    answer.reason = "the keyring's item holds no key";
  }
  // An item the user did not unlock may hold the key: it is not missing.
  if (answer.status != SecretServiceStatus::ok && locked) {
    return keyringAnswer(SecretServiceStatus::unavailable, "keyring locked");
  }
  return answer;
}

SecretServiceAnswer storeWork(const std::string& folder, const std::string& text, GCancellable* cancel) {
  GError* error = nullptr;
  ServiceOwner owner;
  owner.service = openService(cancel, &error);
  if (owner.service == nullptr) return failedCall("keyring unreachable", error);
  AttributesOwner attributes(folder);
  SecretValue* value = secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
  // An item in the default collection with the same attributes is updated rather than doubled, so
  // storing again for a folder replaces its key.
  const gboolean stored = secret_service_store_sync(owner.service, protectionKeySchema(), attributes.table,
                                                    SECRET_COLLECTION_DEFAULT, kKeyItemLabel, value, cancel, &error);
  secret_value_unref(value);
  if (!stored) return failedCall("keyring refused the key", error);
  return keyringAnswer(SecretServiceStatus::ok, "");
}

SecretServiceAnswer clearWork(const std::string& folder, GCancellable* cancel) {
  GError* error = nullptr;
  ServiceOwner owner;
  owner.service = openService(cancel, &error);
  if (owner.service == nullptr) return failedCall("keyring unreachable", error);
  AttributesOwner attributes(folder);
  secret_service_clear_sync(owner.service, protectionKeySchema(), attributes.table, cancel, &error);
  // Only the error decides. The call's return value is also false when nothing matched, so
  // clearing a folder that has no key counts as success.
  if (error != nullptr) return failedCall("keyring refused to delete the key", error);
  return keyringAnswer(SecretServiceStatus::ok, "");
}

SecretServiceAnswer lockWork(GCancellable* cancel) {
  GError* error = nullptr;
  GDBusConnection* bus = sessionBus(cancel, &error);
  if (bus == nullptr) return failedCall("keyring unreachable", error);
  g_object_unref(bus);
  ServiceOwner owner;
  // Loads the collections but opens no session for secrets, because locking transfers none.
  owner.service =
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_LOAD_COLLECTIONS, cancel, &error);
  if (owner.service == nullptr) return failedCall("keyring unreachable", error);
  GList* collections = secret_service_get_collections(owner.service);
  // Locks every collection of the keyring, not just the one that holds the key.
  secret_service_lock_sync(owner.service, collections, cancel, nullptr, &error);
  g_list_free_full(collections, g_object_unref);
  if (error != nullptr) return failedCall("keyring refused to lock", error);
  return keyringAnswer(SecretServiceStatus::ok, "");
}

}  // namespace

// Asks the bus itself whether the keyring's name has an owner, which does not start a keyring. One
// that the bus would start on demand therefore counts as not running.
bool secretServiceRunning(std::chrono::milliseconds limit, std::string* reason) {
  auto answer = runBounded(limit, [limit](GCancellable* cancel) {
    GError* error = nullptr;
    GDBusConnection* bus = sessionBus(cancel, &error);
    if (bus == nullptr) return failedCall("no session bus", error);
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", kSecretServiceName), G_VARIANT_TYPE("(b)"),
                                    G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(limit.count()), cancel, &error);
    g_object_unref(bus);
    if (reply == nullptr) return failedCall("session bus did not answer", error);
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned ? keyringAnswer(SecretServiceStatus::ok, "")
                 : keyringAnswer(SecretServiceStatus::missing, "no keyring on the session bus");
  });
  // Written on success too, where it becomes empty. On failure it tells an absent keyring from a
  // bus that did not answer, since both return false.
  if (reason != nullptr) *reason = answer.reason;
  return answer.status == SecretServiceStatus::ok;
}

SecretServiceAnswer lookupSecretServiceKey(const std::string& folder, std::chrono::milliseconds limit) {
  // The folder is captured by value, because a worker left behind after a time-out may still read
  // it once the caller's string is gone.
  return runBounded(limit, [folder](GCancellable* cancel) { return lookupWork(folder, cancel); });
}

SecretServiceAnswer storeSecretServiceKey(const std::string& folder, std::span<const std::uint8_t> key,
                                          std::chrono::milliseconds limit) {
  // A wrong length is refused before any contact with the keyring; lookupWork would not accept
  // such an item anyway.
  if (key.size() != kSecretServiceKeySize) return keyringAnswer(SecretServiceStatus::unavailable, "not a key");
  // The worker may still hold its share after a time-out: the last owner wipes the text.
  auto text = std::make_shared<WipedText>(encodeBase64(key));
  return runBounded(limit, [folder, text](GCancellable* cancel) { return storeWork(folder, text->text, cancel); });
}

SecretServiceAnswer clearSecretServiceKey(const std::string& folder, std::chrono::milliseconds limit) {
  return runBounded(limit, [folder](GCancellable* cancel) { return clearWork(folder, cancel); });
}

SecretServiceAnswer lockSecretService(std::chrono::milliseconds limit) {
  return runBounded(limit, [](GCancellable* cancel) { return lockWork(cancel); });
}

}  // namespace murmurquill::platform::crypto
