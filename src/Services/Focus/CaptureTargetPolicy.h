#pragma once
// What kind of target a focused field is for the capture of dictation/correction pairs: which
// application owns it, which role the field plays, and whether watching it is refused at once.
// Pure functions of a target snapshot and two texts; callable on any thread; nothing fails.

#include <optional>
#include <string>
#include <string_view>

#include "Services/Focus/TargetRecords.h"

namespace murmurquill {

struct CaptureTargetClass {
  std::string appBundle = "unknown";  // appIdentityKey of the target process, "unknown" when empty
  std::string appName;                // the recorded display name, UTF-8
  // "chat", "document", "code_app", "browser_text", "terminal", "address_bar", "search_field" or
  // "unknown".
  std::string fieldRole = "unknown";
  std::optional<std::string> skipReason;  // "denylisted_app", "no_focused_field", "field_excluded"
  bool scintillaEditor = false;           // the Scintilla editor of "notepad++.exe"

  friend bool operator==(const CaptureTargetClass&, const CaptureTargetClass&) = default;
};

// appIdentityKey, or "unknown" when it is empty.
std::string appBundleOrUnknown(const ApplicationIdentity& identity);

// `ariaRole` and `ariaProperties` are the focused element's texts as read (empty when unread or
// over their limits of 128 and 4096 units). A browser's page host is used only when the snapshot's
// page read has already finished with a page.
CaptureTargetClass classifyCaptureTarget(const TargetSnapshot& snapshot, std::u16string_view ariaRole,
                                         std::u16string_view ariaProperties);

}  // namespace murmurquill
