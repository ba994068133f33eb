// Rows of the analytics installation outbox as a later start finds them in its database (left by
// an older build, or damaged): any type in any column, extreme numbers. They are leased, settled,
// counted and trimmed by the outbox's own operations.

#include <sqlite3.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "Services/Analytics/Client/InstallationOutbox.h"
#include "fuzz/FuzzScratch.h"

namespace {

// Takes values off the front of the fuzz input.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return size_ == 0; }
  std::uint8_t byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  std::int64_t integer() {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | byte();
    return static_cast<std::int64_t>(value);
  }
  std::string text() {
    const std::size_t length = std::min<std::size_t>(byte(), size_);
    std::string out(reinterpret_cast<const char*>(data_), length);
    data_ += length;
    size_ -= length;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// Binds a column value of the type the input picks: NULL, an integer, a real, text or a blob.
void bindAny(sqlite3_stmt* statement, int index, Input& input) {
  switch (input.byte() % 5) {
    case 0:
      sqlite3_bind_null(statement, index);
      break;
    case 1:
      sqlite3_bind_int64(statement, index, input.integer());
      break;
    case 2: {
      double value = 0;
      const auto bits = input.integer();
      std::memcpy(&value, &bits, sizeof value);
      sqlite3_bind_double(statement, index, value);
      break;
    }
    case 3: {
      const auto text = input.text();
      sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      break;
    }
    default: {
      const auto blob = input.text();
      sqlite3_bind_blob(statement, index, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace murmurquill;
  namespace fs = std::filesystem;
  static const fs::path path = [] {
    const auto folder = fuzz::makeScratchFolder("outbox");
    fs::create_directories(folder);
    return folder / "installation-outbox.sqlite3";
  }();
  sqlite3* db = nullptr;
  try {
    db = openInstallationOutbox(path);
  } catch (const std::exception&) {
    return 0;
  }
  sqlite3_exec(db, "DELETE FROM events; UPDATE diagnostics SET count = 0", nullptr, nullptr, nullptr);
  Input input(data, size);
  const std::int64_t now = 1'800'000'000;
  // Rows put in directly, the way a damaged or foreign file would hold them; the table's own
  // constraints still decide what gets in.
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT OR IGNORE INTO events(uuid, body, created, next, lease, until, attempts)"
                     " VALUES(?, ?, ?, ?, ?, ?, ?)",
                     -1, &insert, nullptr);
  for (int row = 0; row < 8 && !input.empty(); ++row) {
    for (int column = 1; column <= 7; ++column) bindAny(insert, column, input);
    sqlite3_step(insert);
    sqlite3_reset(insert);
    sqlite3_clear_bindings(insert);
  }
  sqlite3_finalize(insert);
  try {
    (void)hasPendingInstallationEvents(db, now);
    (void)discardedInstallationEvents(db);
    for (int turn = 0; turn < 8; ++turn) {
      auto event = leaseInstallationEvent(db, "lease-" + std::to_string(turn), now + turn);
      if (!event) break;
      settleInstallationEvent(db, *event, turn % 3 == 0, turn % 3 == 1, now + turn);
    }
    enqueueInstallationEvent(db, "fuzz-event", R"({"event":"fuzz"})", now);
  } catch (const std::exception&) {
    // Failures are reported as exceptions by contract.
  }
  closeInstallationOutbox(db);
  return 0;
}
