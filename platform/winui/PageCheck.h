#pragma once
// The page checker: reads a window's laid-out tree (content, open popups, hosted dialogs and
// tooltips) and reports the defects a careful designer would circle on the picture.
//
// 1. Clipped text: a text block whose measured text (the layout's text metrics) is wider than
//    its box with neither wrapping nor trimming asked for, wrapped with a word wider than its box
//    (the line breaks inside the word), taller than its box without being trimmed, or partly
//    outside a scroll viewer along an axis that viewer does not scroll.
// 2. Overlap: content (text, images, icons, interactive controls) of two visible, hit-testable
//    siblings intersects, unless one sibling is a layer meant to overlap: a popup (flyouts,
//    dialogs and tooltips are shown in one) or an element marked `PageLayer.IsOverlay`.
//    Boxes that draw only a background behind a sibling's content are decoration, not content;
//    a picture (an image brush background) that a later sibling draws over an earlier one's
//    content hides it, and is an overlap.
// 3. Outside the window: a visible element that draws something, or an interactive control,
//    reaches beyond the window, unless it is inside a scroll viewer. Only the outermost such
//    element is reported. Checked at the size the window has: callers lay pages out at their
//    smallest window size.
// 4. Contrast: text against its effective background below 4.5:1, or 3:1 for large text (24 px,
//    or 18.66 px bold), by WCAG 2.x relative luminance. The effective background is the first
//    opaque fill behind the text, going up its ancestors: an ancestor's background, or that of an
//    earlier sibling whose box covers the text (templates lay a background border under their
//    content), or a bitmap the page draws under the whole text (an Image in such a sibling, or an
//    image brush background), read as the mean colour of its pixels under the text (SVG drawings
//    are not artwork text is laid on); the translucent fills met on the way are composed over it, or over the window's
//    backdrop ("SolidBackgroundFillColorBaseBrush") when none is opaque. Text of a disabled
//    control is exempt (inactive components are). In high contrast, text and background must
//    both be system colours (the user's palette decides their contrast).
// 5. Names and reach: every visible interactive control has an automation name (its own, its
//    header, or its content's text); Tab reaches every enabled interactive control of the focus
//    scope exactly once; enabled interactive controls are at least 24 x 24 at scale 1, unless
//    they are inline text links (a control that draws only text, on a line with sibling text).
// 6. Interactive controls: buttons and toggles, text boxes, password and rich edit boxes, combo
//    boxes, toggle switches, and any other control that is a tab stop except the containers
//    (scroll viewers, dialogs, tooltips, plain content controls).
// 7. Surfaces that ignore the theme (not in high contrast): in the dark theme, a panel (120 x 120
//    px or more, nearly opaque) whose colour as drawn is light (relative luminance 0.5 or more);
//    in any theme, a round plate (a circle or pill of at most 64 x 64 px without a stroke, such as
//    an avatar's circle) whose fill stands apart from what lies behind it by less than 1.05:1,
//    which the theme's subtlest plate, its subtle fill on the page, still reaches.
//
// Each defect names its element (automation name, else its type), its path in the tree, the
// theme and the scale. UI thread only; the tree is read, never changed.

#include <string>
#include <string_view>
#include <vector>

#include "platform/winui/DependencyProperty.h"
#include "platform/winui/Object.h"
#include "platform/winui/Values.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill::platform::winui {

class DependencyObject;

enum class PageDefectKind { clippedText, overlap, outsideWindow, contrast, unnamed, unreachable, smallTarget, unthemed };
// "clipped-text", "overlap", "outside-window", "contrast", "unnamed", "unreachable", "small-target",
// "unthemed".
std::string_view pageDefectKindName(PageDefectKind kind) noexcept;

struct PageDefect {
  PageDefectKind kind = PageDefectKind::clippedText;
  std::string element;  // the automation name (own or from content), else the type
  std::string path;     // "Grid/StackPanel[0]/Button[3]"; "popup[1]/..." for a hosted popup
  std::string detail;   // what was measured
  std::string theme;    // "light", "dark" or "contrast"
  double scale = 1;
};

// "contrast: 'Save' at Grid/Button[2] (dark, scale 2): 2.31:1, needs 4.5:1".
std::string describePageDefect(const PageDefect& defect);

// The themes every picture and page test is checked in: light, dark, and high contrast.
struct PageTheme {
  ApplicationTheme theme;
  bool highContrast;
};
inline constexpr PageTheme pageThemes[] = {
    {ApplicationTheme::Light, false}, {ApplicationTheme::Dark, false}, {ApplicationTheme::Light, true}};

// "light", "dark" or "contrast", as the window's content is shown.
std::string pageThemeName(const XamlRoot& root);

// Checks the window's tree as the last layout pass left it, measuring text with the thread's
// text metrics (those the pass used).
std::vector<PageDefect> checkPage(XamlRoot& root);

// Lays the window out as the renderer draws it (its text metrics, at `scale`) and checks it.
std::vector<PageDefect> checkRenderedPage(XamlRoot& root, double scale);

// Our own attached properties: a page marks an element that is meant to lie over its siblings
// (a badge over a card, a floating bar) with PageLayer.IsOverlay="True"; a control that is a text
// link sized by its line of text (the kit's inline text buttons) carries PageLayer.IsInlineLink,
// which exempts it from the target size as a link inside a line of text is.
struct PageLayer {
  static const TypeInfo& staticType() noexcept;
  static const DependencyProperty& IsOverlayProperty();
  static const DependencyProperty& IsInlineLinkProperty();
  static bool isOverlay(const DependencyObject& e);
  static void setIsOverlay(DependencyObject& e, bool overlay);
  static bool isInlineLink(const DependencyObject& e);
  static void setIsInlineLink(DependencyObject& e, bool link);
};

}  // namespace murmurquill::platform::winui
