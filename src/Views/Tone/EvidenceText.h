#pragma once
// One side of a rule's example with its changed words marked: removed runs coloured, with a
// strike line per visual line drawn over them on a canvas (redrawn whenever the text is laid out
// at a new size); added runs bold in the primary colour. UI thread only.

#include <memory>
#include <string>
#include <string_view>

#include "ViewModels/Tone/TonePageModel.h"

namespace murmurquill {

namespace platform::winui {
class FrameworkElement;
}

namespace tonepage {

class ElementHandlers;

// `text` as received, cut into the unchanged segments of `diff` and those of `shown` (deleted for
// the before side, inserted for the after side); segments of the other kind are skipped.
// The strike lines follow the text's layout through handlers kept in `handlers`.
std::shared_ptr<platform::winui::FrameworkElement> evidenceText(ElementHandlers& handlers, std::u16string_view text,
                                                                const tonepage::WordDiff& diff,
                                                                tonepage::WordDiffKind shown);

}  // namespace tonepage
}  // namespace murmurquill
