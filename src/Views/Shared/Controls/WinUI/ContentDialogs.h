#pragma once
// The application's modal dialogs: one factory so every dialog shares one look. Each of the
// three action buttons wears a button kind's look, the default button keeps its kind's look,
// a tap on the dimmed backdrop closes the dialog, and two layouts exist besides the plain one
// (a fixed-width confirmation and a single action). UI thread only.

#include <memory>
#include <string_view>

#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "platform/winui/Animation.h"
#include "platform/winui/ContentDialog.h"

namespace murmurquill::winUI {

struct DialogOptions {
  ButtonKind primaryKind = ButtonKind::accent;
  ButtonKind secondaryKind = ButtonKind::standard;
  ButtonKind closeKind = ButtonKind::standard;
  std::u16string_view secondaryText = {};  // empty: no secondary button
  winui::ContentDialogButton defaultButton = winui::ContentDialogButton::Primary;
  double maxWidth = 0;  // > 0: the dialog's maximum width
  bool singleAction = false;
  bool confirmationLayout = false;
};

// A new dialog on `root`, not yet shown (the caller calls showAsync). It lies in a popup, outside
// the window's content, so it takes the theme of the window's content (the user's appearance, which
// may differ from the desktop's) when it is made and again each time it opens. Throws
// hresult_invalid_argument "Generated dialog resources require MqDialogButtonStyle" when a kind's
// dialog dictionary has no button style, and "Single-button dialogs require exactly one visible
// action" when a single-action dialog has not exactly one non-empty button text.
std::shared_ptr<winui::ContentDialog> contentDialog(const std::shared_ptr<winui::XamlRoot>& root,
                                                    std::u16string_view title, std::u16string_view body,
                                                    std::u16string_view primaryText, std::u16string_view closeText,
                                                    DialogOptions options);

// Kept for the kit's code that names it here; the revoker lives with the events.
using EventRevoker = winui::EventRevoker;

// What the light-dismiss handlers of one dialog share.
struct LightDismissState {
  winui::EventRevoker tapRevoker;
  winui::EventRevoker closingRevoker;
  std::shared_ptr<winui::Storyboard> smokeStoryboard;
};

// A tap on the dialog's smoke layer closes it with None; on closing the smoke stays fully shown
// for the platform's faster animation duration. Each showing finds the smoke afresh.
void enableDialogLightDismiss(winui::ContentDialog& dialog);

// The primary button's text, or its loading look (the text is kept for after the loading).
void setDialogButtonText(winui::ContentDialog& dialog, std::u16string_view text, bool loading);

// Enables or disables the close button; nothing before the dialog's template is loaded.
void setDialogCloseButtonEnabled(winui::ContentDialog& dialog, bool enabled);

// The style `MqDialogButtonStyle` of the kind's dialog dictionary, which is merged into the
// dialog's resources so the brushes the style reads resolve.
std::shared_ptr<winui::Style> dialogButtonStyle(winui::ContentDialog& dialog, ButtonKind kind);

}  // namespace murmurquill::winUI
