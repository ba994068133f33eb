#pragma once
// The platform's own control resources: the default styles and templates of the controls
// (DefaultButtonStyle, AccentButtonStyle, …) and the brushes they read (ButtonBackground…,
// TextControl…), per theme. Merged first into the application's resources, so the
// application's own dictionaries win over it. The same text supplies the default styles the
// application gives controls (Control.h).

#include <string>
#include <string_view>

#include "platform/winui/ResourceDictionary.h"

namespace murmurquill::platform::winui {

class XamlControlsResources : public ResourceDictionary {
 public:
  MQ_WINUI_TYPE()
  XamlControlsResources();

  // The markup text it is built from.
  static std::u16string_view markup() noexcept;
  // Whether one is being built on this thread (its templates are checked as they load).
  static bool loading() noexcept;
};

// The default styles of the selection controls, the progress bar and the list, with their
// brushes per theme (merged into the markup above).
std::u16string_view selectionAndListResourcesMarkup() noexcept;

// The content dialog's style under `key`, its box placed by the two alignments (a panel docked to
// one side stretches along it) with the corner radii of the box and of its content area.
std::u16string contentDialogStyleMarkup(std::u16string_view key, std::u16string_view horizontal,
                                        std::u16string_view vertical, std::u16string_view boxCorners,
                                        std::u16string_view contentCorners);

}  // namespace murmurquill::platform::winui
