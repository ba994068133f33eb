#pragma once
// The values the notes store hands out and takes: one note, and the receipt of one calendar
// hand-off that must still be reported to the backend.

#include <string>

namespace murmurquill::notes {

struct StoredNote {
  std::string id;
  std::u16string title;
  std::u16string body;
  std::u16string rich;   // the editor's rich text, kept on this device only
  std::string document;  // the note document (JSON text) or empty for a plain note
  std::string server;    // the backend's last state of the note (compact JSON) or empty
  std::string created;
  std::string op;  // the unacknowledged local change, empty when in step with the server
  std::string tz;
  bool deleted = false;
  bool copy = false;
  std::string edited;        // only from server data
  std::u16string dateLabel;  // only from `NotesStore::listNotes`: "today", "yesterday" or a date
  std::u16string timeLabel;

  friend bool operator==(const StoredNote&, const StoredNote&) = default;
};

struct CalendarReceipt {
  std::string id;  // the note
  std::string op;
  std::string payload;
  std::string item;  // empty when read back from the store

  friend bool operator==(const CalendarReceipt&, const CalendarReceipt&) = default;
};

}  // namespace murmurquill::notes
