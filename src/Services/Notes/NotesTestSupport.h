#pragma once
// A notes database in a temporary folder, with raw access for arranging rows the store's own
// operations would not write (fixed times, old schemas, odd values).

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>

#include "platform/core/ClockWaits.h"
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "Services/Foundation/Threading/SerialExecutor.h"

#include "Services/Notes/NoteRecords.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill::notes::testing {

class NotesFile {
 public:
  std::filesystem::path path() const { return folder_ / "notes.sqlite"; }

  // Runs `sql` on a connection of its own.
  void exec(const std::string& sql) const {
    sqlite3* db = nullptr;
    if (sqlite3_open(path().string().c_str(), &db) != SQLITE_OK) {
      sqlite3_close(db);
      throw std::runtime_error("open failed");
    }
    char* error = nullptr;
    const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (result != SQLITE_OK) throw std::runtime_error(message);
  }

  // The first column of the first row of `sql` as text ("" for no row or NULL).
  std::string scalar(const std::string& sql) const {
    sqlite3* db = nullptr;
    sqlite3_open(path().string().c_str(), &db);
    sqlite3_stmt* s = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
      if (const auto* text = sqlite3_column_text(s, 0)) value = reinterpret_cast<const char*>(text);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return value;
  }

  int count(const std::string& table, const std::string& where = "1") const {
    return std::stoi(scalar("SELECT count(*) FROM " + table + " WHERE " + where));
  }

 private:
  platform::testing::TempFolder folder_;
};

// The engine's executor in tests: items wait until the test thread runs them, so a test can act
// between a request and the handling of its answer.
class ManualExecutor final : public ISerialExecutor {
 public:
  void post(std::unique_ptr<ISerialWorkItem> item) override {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    posted_.notify_all();
  }
  bool isCurrent() const override { return true; }

  // Runs items on the calling thread until `done` holds with nothing queued, waiting for the
  // backend client's worker to post; false when `bound` passed first.
  bool runUntil(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(20)) {
    const auto deadline = platform::realSteadyNow() + bound;
    for (;;) {
      std::unique_ptr<ISerialWorkItem> item;
      {
        std::unique_lock lock(mutex_);
        if (items_.empty()) {
          lock.unlock();
          if (done()) return true;
          lock.lock();
          if (!posted_.wait_until(lock, deadline, [&] { return !items_.empty(); })) return false;
        }
        item = std::move(items_.front());
        items_.pop_front();
      }
      try {
        item->run();
      } catch (...) {
        // An executor swallows what an item throws.
      }
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::unique_ptr<ISerialWorkItem>> items_;
};

inline StoredNote note(std::string id, std::u16string title, std::u16string body, std::string document = {}) {
  StoredNote n;
  n.id = std::move(id);
  n.title = std::move(title);
  n.body = std::move(body);
  n.document = std::move(document);
  return n;
}

}  // namespace murmurquill::notes::testing
