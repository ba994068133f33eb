/*
 * Turns pointer positions, wheel buttons and key events into actions on a window's element tree.
 * The pointer functions hit-test the position and climb through the visual parents until an
 * element settles the matter. Keys are read through the shared xkb state as named keys, then as
 * compose sequences, shortcuts or plain text. The cursor last sent is kept on the surface, while
 * keyboard state belongs to the host and carries over between events.
 */
#include "platform/xdisplay/X11WindowHostState.h"

#include <algorithm>

namespace murmurquill::platform::xdisplay {

namespace {

using winui::InputSystemCursorShape;
using winui::VirtualKey;

// Glyphs of the core "cursor" font, the one set of shapes every server has.
std::uint16_t cursorGlyph(InputSystemCursorShape shape) {
  switch (shape) {
    case InputSystemCursorShape::Cross:
      return 34;
    case InputSystemCursorShape::Hand:
      return 60;
    case InputSystemCursorShape::Help:
      return 92;
    case InputSystemCursorShape::IBeam:
      return 152;
    case InputSystemCursorShape::SizeAll:
      return 52;
    case InputSystemCursorShape::SizeNortheastSouthwest:
      return 12;
    case InputSystemCursorShape::SizeNorthSouth:
      return 116;
    case InputSystemCursorShape::SizeNorthwestSoutheast:
      return 14;
    case InputSystemCursorShape::SizeWestEast:
      return 108;
    case InputSystemCursorShape::UniversalNo:
      return 0;
    case InputSystemCursorShape::UpArrow:
      return 114;
    default:
      // The same glyph a new Surface starts with, so an arrow over a fresh window sends no
      // request.
      return 68;
  }
}

// An empty result sends the key on to the compose and text steps of key(). Keypad digits take that
// way too, as only the keypad's navigation symbols are listed.
std::optional<VirtualKey> virtualKeyFor(xkb_keysym_t sym) {
  switch (sym) {
    case XKB_KEY_Tab:
    // Shift+Tab commonly arrives as this symbol; the direction travels separately, as keyDown's
    // shift argument.
    case XKB_KEY_ISO_Left_Tab:
      return VirtualKey::Tab;
    case XKB_KEY_Escape:
      return VirtualKey::Escape;
    case XKB_KEY_Return:
    case XKB_KEY_KP_Enter:
      return VirtualKey::Enter;
    case XKB_KEY_BackSpace:
      return VirtualKey::Back;
    case XKB_KEY_Delete:
    case XKB_KEY_KP_Delete:
      return VirtualKey::Delete;
    case XKB_KEY_Left:
    case XKB_KEY_KP_Left:
      return VirtualKey::Left;
    case XKB_KEY_Right:
    case XKB_KEY_KP_Right:
      return VirtualKey::Right;
    case XKB_KEY_Up:
    case XKB_KEY_KP_Up:
      return VirtualKey::Up;
    case XKB_KEY_Down:
    case XKB_KEY_KP_Down:
      return VirtualKey::Down;
    case XKB_KEY_Home:
    case XKB_KEY_KP_Home:
      return VirtualKey::Home;
    case XKB_KEY_End:
    case XKB_KEY_KP_End:
      return VirtualKey::End;
    case XKB_KEY_space:
      return VirtualKey::Space;
    case XKB_KEY_Shift_L:
    case XKB_KEY_Shift_R:
      return VirtualKey::Shift;
    case XKB_KEY_Control_L:
    case XKB_KEY_Control_R:
      return VirtualKey::Control;
    case XKB_KEY_Alt_L:
    case XKB_KEY_Alt_R:
      return VirtualKey::Menu;
    default:
      return std::nullopt;
  }
}

}  // namespace

void X11WindowHost::State::updateCursor(Surface& s, winui::XamlRoot& root, winui::Point at) {
  std::optional<InputSystemCursorShape> shape;
  for (auto e = winui::hitTest(root, at); e && !shape; e = e->visualParent()) {
    shape = e->protectedCursor();
    // An element's own cursor comes before the text beam, and the nearest element with either ends
    // the climb.
    if (!shape && dynamic_cast<winui::EditableText*>(e.get())) shape = InputSystemCursorShape::IBeam;
  }
  const std::uint16_t glyph = cursorGlyph(shape.value_or(InputSystemCursorShape::Arrow));
  // Pointer motion within one shape stops here, without a request to the server.
  if (glyph == s.cursorGlyph) return;
  s.cursorGlyph = glyph;
  const std::uint32_t value = cursor(glyph);
  xcb_change_window_attributes(connection, s.id, XCB_CW_CURSOR, &value);
  xcb_flush(connection);
}

// A press gives the keyboard focus to the control under the pointer that takes it, as a
// desktop does before the control sees the press.
void X11WindowHost::State::focusUnder(winui::XamlRoot& root, winui::Point at) {
  for (auto e = winui::hitTest(root, at); e; e = e->visualParent()) {
    auto control = std::dynamic_pointer_cast<winui::Control>(e);
    if (!control) continue;
    // A disabled control ends the search, so pressing it does not focus a focusable container
    // around it. An enabled control that is no tab stop is passed over instead.
    if (!control->isEnabled()) return;
    if (control->get<bool>(winui::Control::IsTabStopProperty())) {
      control->focus(winui::FocusState::Pointer);
      return;
    }
  }
}

void X11WindowHost::State::wheel(winui::XamlRoot& root, winui::Point at, int button, bool shift) {
  // Shift turns the wheel sideways, as desktops do for a mouse without a tilt wheel.
  if (shift && (button == 4 || button == 5)) button += 2;
  // X reports the wheel as buttons: 4 and 5 are up and down, 6 and 7 left and right.
  const bool vertical = button == 4 || button == 5;
  const bool back = button == 4 || button == 6;
  constexpr double step = 48;
  for (auto e = winui::hitTest(root, at); e; e = e->visualParent()) {
    auto viewer = std::dynamic_pointer_cast<winui::ScrollViewer>(e);
    if (!viewer) continue;
    if (vertical ? !viewer->scrollsVertically() : !viewer->scrollsHorizontally()) continue;
    const double offset = vertical ? viewer->verticalOffset() : viewer->horizontalOffset();
    const double limit = vertical ? viewer->scrollableHeight() : viewer->scrollableWidth();
    // A viewer already at its end along the wheel's way passes the turn on to the one around
    // it (a page inside a window that shows only a part of it).
    if (back ? offset <= 0 : offset >= limit) continue;
    // The last step is cut short at the end: from 80 with a limit of 100, a forward turn aims at
    // 128 and lands on 100. The remainder is not handed to an outer viewer.
    const double to = std::clamp(offset + (back ? -step : step), 0.0, limit);
    if (vertical) {
      viewer->changeView(std::nullopt, to);
    } else {
      viewer->changeView(to, std::nullopt);
    }
    return;
  }
}

// Also runs for keys replayed by typeKeys and for events built by forwardedKey, which fill in only
// detail and state, so nothing here may rely on other event fields.
void X11WindowHost::State::key(winui::XamlRoot& root, const xcb_key_press_event_t& event, bool pressed) {
  if (!keyState) return;
  // The event's own modifiers and group: they hold even when a modifier went down elsewhere.
  const std::uint32_t mods = event.state & 0xFF;
  // The group sits in bits 13 and 14: a state of 0x2001 gives group 1 with modifier mask 1.
  const std::uint32_t group = (event.state >> 13) & 3;
  xkb_state_update_mask(keyState, mods, 0, 0, 0, 0, group);
  const xkb_keysym_t sym = xkb_state_key_get_one_sym(keyState, event.detail);
  const bool shift = (event.state & XCB_MOD_MASK_SHIFT) != 0;
  const bool control = (event.state & XCB_MOD_MASK_CONTROL) != 0;
  const auto vk = virtualKeyFor(sym);
  if (!pressed) {
    if (vk) winui::keyUp(root, *vk);
    return;
  }
  // Named keys are not fed to the sequence, so a Shift pressed between a dead key and its letter
  // leaves it pending.
  if (compose && !vk) {
    xkb_compose_state_feed(compose, sym);
    switch (xkb_compose_state_get_status(compose)) {
      case XKB_COMPOSE_COMPOSING:
        return;
      case XKB_COMPOSE_CANCELLED:
        xkb_compose_state_reset(compose);
        // The key that breaks a sequence is swallowed with it.
        return;
      case XKB_COMPOSE_COMPOSED: {
        char text[64] = {};
        xkb_compose_state_get_utf8(compose, text, sizeof text);
        xkb_compose_state_reset(compose);
        if (auto units = utf8ToUtf16(text); units && !units->empty()) winui::typeText(root, *units);
        return;
      }
      case XKB_COMPOSE_NOTHING:
        break;
    }
  }
  if (vk) {
    const bool handled = winui::keyDown(root, *vk, shift);
    // Space is both a key and a character: it is typed only when no element used it as a key.
    if (!handled && *vk == VirtualKey::Space && !control) winui::typeText(root, u" ");
    return;
  }
  if (control) {
    if (sym == XKB_KEY_v || sym == XKB_KEY_V) winui::pasteText(root);
    if (sym == XKB_KEY_a || sym == XKB_KEY_A) winui::selectAllText(root);
    return;
  }
  char text[64] = {};
  xkb_state_key_get_utf8(keyState, event.detail, text, sizeof text);
  // Empty text stops here too, its first byte being 0. Without the unsigned cast, a lead byte such
  // as 0xC3 of "é" could count as negative and be dropped.
  if (static_cast<unsigned char>(text[0]) < 0x20 || text[0] == 0x7F) return;
  if (auto units = utf8ToUtf16(text); units && !units->empty()) winui::typeText(root, *units);
}

}  // namespace murmurquill::platform::xdisplay
