#pragma once
// The formats of a captured clipboard, each an independent duplicate owned by the payload, in the
// order the clipboard listed them. The data-protection marker is kept with no data.

#include <vector>

#include "Services/Clipboard/ClipboardService.h"
#include "platform/clipboard/Clipboard.h"

namespace murmurquill {

struct ClipboardFormatEntry {
  platform::clipboard::Format format = 0;
  platform::clipboard::DataHandle handle;  // null only for the data-protection marker
};

class WindowsClipboardPayload final : public ClipboardPayload {
 public:
  std::vector<ClipboardFormatEntry> entries;
};

}  // namespace murmurquill
