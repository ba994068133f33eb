#pragma once
// An owner window that stands for a clipboard owner outside this process (a display's selection
// owner brought onto the clipboard): it behaves as any owner window of the calling thread, but
// its process reads as `processId` (0: unknown), so nothing takes the outside copy for our own.

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/clipboard/Clipboard.h"

namespace murmurquill::platform::clipboard {

std::unique_ptr<OwnerWindow> createForeignOwnerWindow(std::u16string_view className, OwnerWindow::Procedure procedure,
                                                      std::uint32_t processId = 0);

}  // namespace murmurquill::platform::clipboard
