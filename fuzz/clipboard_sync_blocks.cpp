// Clipboard blocks other applications put on the clipboard, as the clipboard-history sync and the
// selection copy read them: a web custom data block with the code editor's note, a history or
// cloud permission block, and a text block.

#include <cstddef>
#include <cstdint>
#include <new>

#include "Services/Clipboard/SyncCapture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* bytes = reinterpret_cast<const std::byte*>(data);
  try {
    (void)murmurquill::readEditorSelectionFlag(bytes, size);
  } catch (const std::bad_alloc&) {
  }
  (void)murmurquill::syncFlagAllows(bytes, size);
  if (size <= murmurquill::syncTextBlockLimit) (void)murmurquill::syncTransferFromTextBlock(bytes, size);
  return 0;
}
