#pragma once
// The same width and centring for every page, and the warning or error line shown under a field.

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/winui/ContentControls.h"
#include "platform/winui/Panels.h"

namespace murmurquill::winUI {

namespace winui = ::murmurquill::platform::winui;

// Standard: the host stretches and fits each content it receives. Bounded: the host itself is
// at most 1080 × 720 (centred by its parent) and leaves its content alone. Any value but 1 is
// Standard.
enum class PageLayout : std::int32_t { Standard = 0, Bounded = 1 };

// A new, empty host into which a window places its current page.
std::shared_ptr<winui::ContentControl> pageContentHost(PageLayout layout);

// Caps the page's width at 852 less its horizontal margins (a smaller cap it has stays); a
// ScrollViewer page's content is centred and follows the viewport's width less its margins.
void fitPageContent(const std::shared_ptr<winui::UIElement>& page);

// `fitPageContent`, then appends the page to the panel.
void addPage(winui::Panel& panel, const std::shared_ptr<winui::UIElement>& page);

enum class InlineMessageKind : std::int32_t { error = 0, warning = 1 };

// A warning or error line with its icon, announced politely (warning) or assertively (error).
std::shared_ptr<winui::ContentControl> inlineMessage(std::u16string_view text, InlineMessageKind kind);
// Changes the text (and the accessible name) of a line `inlineMessage` made; leaves both alone
// when the line already says it, and anything else alone altogether.
void setInlineMessageText(winui::ContentControl& message, std::u16string_view text);

}  // namespace murmurquill::winUI
