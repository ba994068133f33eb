#include "platform/xdisplay/X11WindowHostState.h"

namespace murmurquill::platform::xdisplay {

// The boxes an input method writes into: a password box is left to the keys alone.
bool X11WindowHost::State::composesText(const winui::UIElement* e) {
  if (const auto* box = dynamic_cast<const winui::TextBox*>(e))
    return box->isEnabled() && !box->get<bool>(winui::TextBox::IsReadOnlyProperty());
  if (const auto* rich = dynamic_cast<const winui::RichEditBox*>(e))
    return rich->isEnabled() && !rich->get<bool>(winui::RichEditBox::IsReadOnlyProperty());
  return false;
}

void X11WindowHost::State::beginComposition(winui::UIElement& box) {
  if (auto* t = dynamic_cast<winui::TextBox*>(&box)) t->beginComposition();
  if (auto* r = dynamic_cast<winui::RichEditBox*>(&box)) r->beginComposition();
}

bool X11WindowHost::State::isComposing(winui::UIElement& box) {
  if (auto* t = dynamic_cast<winui::TextBox*>(&box)) return t->isComposing();
  if (auto* r = dynamic_cast<winui::RichEditBox*>(&box)) return r->isComposing();
  return false;
}

void X11WindowHost::State::updateComposition(winui::UIElement& box, std::u16string_view text) {
  if (auto* t = dynamic_cast<winui::TextBox*>(&box)) t->updateComposition(text);
  if (auto* r = dynamic_cast<winui::RichEditBox*>(&box)) r->updateComposition(text);
}

void X11WindowHost::State::endComposition(winui::UIElement& box, std::u16string_view committed) {
  if (auto* t = dynamic_cast<winui::TextBox*>(&box)) t->endComposition(committed);
  if (auto* r = dynamic_cast<winui::RichEditBox*>(&box)) r->endComposition(committed);
}

// A composition whose box lost the focus (or whose window did): what was half typed goes, and
// the input method starts afresh when asked to.
void X11WindowHost::State::dropComposition(Surface& s, bool resetInputMethod) {
  auto box = s.composing.lock();
  s.composing.reset();
  if (!box) return;
  endComposition(*box, u"");
  if (resetInputMethod && inputMethod) inputMethod->reset();
}

// The box composing now, if the focus is still in it.
std::shared_ptr<winui::UIElement> X11WindowHost::State::composingBox(Surface& s, winui::XamlRoot& root) {
  auto box = s.composing.lock();
  if (box && box != root.focusedElement()) {
    dropComposition(s, true);
    return nullptr;
  }
  return box;
}

// Tells the input method where the caret lies on the screen, so its candidates sit there.
void X11WindowHost::State::tellCaret(Surface& s, winui::XamlRoot& root) {
  if (!inputMethod) return;
  auto focused = std::dynamic_pointer_cast<winui::FrameworkElement>(root.focusedElement());
  if (!focused) return;
  winui::Rect caret{0, 0, 0, focused->actualHeight()};
  if (auto* box = dynamic_cast<winui::TextBox*>(focused.get())) {
    if (auto bounds = box->caretBounds()) caret = *bounds;
  }
  const auto at = winui::transformPoint(*focused, nullptr, {caret.x, caret.y});
  const auto [x, y] = screenOrigin(s);
  inputMethod->setCursorLocation(
      x + static_cast<std::int32_t>(std::lround(at.x * scale)),
      y + static_cast<std::int32_t>(std::lround(at.y * scale)),
      std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(caret.width * scale))),
      std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(caret.height * scale))));
}

// Offers a key to the input method when the focused box writes through it; false: typed as
// ever. A key that comes while earlier ones wait for their answers waits behind them.
bool X11WindowHost::State::offerKey(Surface& s, winui::XamlRoot& root, const xcb_key_press_event_t& event, bool pressed,
                                    const std::weak_ptr<X11WindowHost>& weakHost) {
  if (inputMethod) composingBox(s, root);  // the focus may have left the composing box
  // An input method that went away finishes nothing it half typed.
  if (inputMethod && inputMethod->failed()) dropComposition(s, false);
  const bool offer = inputMethod && inputMethod->ready() && keyState && !inputMethodSilent &&
                     composesText(root.focusedElement().get());
  if (!offer && s.offeredKeys.empty()) return false;
  Surface::OfferedKey k;
  k.id = ++s.lastOfferedKey;
  k.event = event;
  k.pressed = pressed;
  k.answered = !offer;
  s.offeredKeys.push_back(k);
  if (!offer) return true;
  {
    std::lock_guard lock(mutex);
    inputMethodFocus = s.shared_from_this();
  }
  if (pressed) tellCaret(s, root);
  xkb_state_update_mask(keyState, event.state & 0xFF, 0, 0, 0, 0, (event.state >> 13) & 3);
  const xkb_keysym_t sym = xkb_state_key_get_one_sym(keyState, event.detail);
  std::weak_ptr<Surface> weakSurface = s.shared_from_this();
  inputMethod->processKey(sym, event.detail, (event.state & 0xFFFFu) | (pressed ? 0u : InputMethod::releaseMask),
                          [weakHost, weakSurface, id = k.id](bool taken) {
                            auto surface = weakSurface.lock();
                            if (!surface) return;
                            surface->queue.tryEnqueue([weakHost, weakSurface, id, taken] {
                              auto host = weakHost.lock();
                              auto target = weakSurface.lock();
                              if (host && target) host->state_->keyAnswered(*target, id, taken);
                            });
                          });
  waitForAnswers(s);
  return true;
}

// The bound on the oldest unanswered key, on the window's clock.
void X11WindowHost::State::waitForAnswers(Surface& s) {
  if (s.offeredKeys.empty()) {
    if (s.offeredKeysTimer) s.offeredKeysTimer.stop();
    return;
  }
  if (!s.offeredKeysTimer) {
    s.offeredKeysTimer = s.queue.createTimer();
    s.offeredKeysTimer.setIsRepeating(false);
    std::weak_ptr<Surface> weak = s.shared_from_this();
    s.offeredKeysTimer.tick([this, weak](const winui::DispatcherQueueTimer&) {
      if (auto surface = weak.lock()) answersTooLate(*surface);
    });
  }
  if (!s.offeredKeysTimer.isRunning()) {
    s.offeredKeysTimer.setInterval(inputMethodAnswerLimit);
    s.offeredKeysTimer.start();
  }
}

// The user's keys as the window would have read them without an input method.
void X11WindowHost::State::typeKeys(Surface& s, std::deque<Surface::OfferedKey> keys) {
  auto window = s.window.lock();
  auto root = window && !window->isClosed() ? window->xamlRoot() : nullptr;
  for (const auto& k : keys)
    if (root && !k.taken) key(*root, k.event, k.pressed);
}

void X11WindowHost::State::keyAnswered(Surface& s, std::uint64_t id, bool taken) {
  if (inputMethodSilent.exchange(false)) inputMethodNotice("stage=input_method result=answers_again");
  auto it = std::find_if(s.offeredKeys.begin(), s.offeredKeys.end(), [id](const auto& k) { return k.id == id; });
  if (it == s.offeredKeys.end()) return;  // typed already when the answer was late
  it->answered = true;
  it->taken = taken;
  std::deque<Surface::OfferedKey> due;
  while (!s.offeredKeys.empty() && s.offeredKeys.front().answered) {
    due.push_back(s.offeredKeys.front());
    s.offeredKeys.pop_front();
  }
  if (s.offeredKeysTimer) s.offeredKeysTimer.stop();
  waitForAnswers(s);
  typeKeys(s, std::move(due));
}

void X11WindowHost::State::answersTooLate(Surface& s) {
  if (s.offeredKeys.empty()) return;
  if (!inputMethodSilent.exchange(true)) inputMethodNotice("stage=input_method result=no_answer");
  // Whatever was half typed stays the input method's: the box shows the keys from here on.
  dropComposition(s, false);
  auto keys = std::move(s.offeredKeys);
  s.offeredKeys.clear();
  for (auto& k : keys) k.taken = k.taken && k.answered;
  typeKeys(s, std::move(keys));
}

void X11WindowHost::State::commitText(Surface& s, winui::XamlRoot& root, const std::u16string& text) {
  if (auto box = composingBox(s, root)) {
    s.composing.reset();
    endComposition(*box, text);
    return;
  }
  winui::typeText(root, text);
}

void X11WindowHost::State::preeditText(Surface& s, winui::XamlRoot& root, const std::u16string& text, bool visible) {
  auto box = composingBox(s, root);
  if (!visible || text.empty()) {
    if (box) {
      s.composing.reset();
      endComposition(*box, u"");
    }
    return;
  }
  if (!box) {
    auto focused = root.focusedElement();
    if (!composesText(focused.get())) return;
    beginComposition(*focused);
    if (!isComposing(*focused)) return;
    s.composing = focused;
    box = focused;
  }
  updateComposition(*box, text);
  // The candidates go where the caret stands after this text, not where it stood before it.
  root.updateLayout();
  tellCaret(s, root);
}

// A key the input method gives back (one it held while composing, or one it made).
void X11WindowHost::State::forwardedKey(winui::XamlRoot& root, std::uint32_t keycode, std::uint32_t state) {
  xcb_key_press_event_t event{};
  event.detail = static_cast<xcb_keycode_t>(keycode);
  event.state = static_cast<std::uint16_t>(state & 0xFFFF);
  key(root, event, (state & InputMethod::releaseMask) == 0);
}

// Work from the input method's thread for the window it follows.
void X11WindowHost::State::toInputMethodFocus(const std::weak_ptr<X11WindowHost>& weakHost,
                                              std::function<void(State&, Surface&, winui::XamlRoot&)> work) {
  auto host = weakHost.lock();
  if (!host) return;
  std::shared_ptr<Surface> surface;
  {
    std::lock_guard lock(host->state_->mutex);
    surface = host->state_->inputMethodFocus.lock();
  }
  if (!surface) return;
  std::weak_ptr<Surface> weakSurface = surface;
  surface->queue.tryEnqueue([weakHost, weakSurface, work = std::move(work)] {
    auto h = weakHost.lock();
    auto target = weakSurface.lock();
    if (!h || !target) return;
    auto window = target->window.lock();
    if (!window || window->isClosed()) return;
    if (auto root = window->xamlRoot()) work(*h->state_, *target, *root);
  });
}

InputMethodEvents X11WindowHost::State::inputMethodEvents(const std::weak_ptr<X11WindowHost>& weakHost) {
  InputMethodEvents events;
  events.commit = [weakHost](std::u16string text) {
    toInputMethodFocus(weakHost, [text = std::move(text)](State& st, Surface& s, winui::XamlRoot& root) {
      st.commitText(s, root, text);
    });
  };
  events.preedit = [weakHost](std::u16string text, std::int32_t, bool visible) {
    toInputMethodFocus(weakHost, [text = std::move(text), visible](State& st, Surface& s, winui::XamlRoot& root) {
      st.preeditText(s, root, text, visible);
    });
  };
  events.forwardKey = [weakHost](std::uint32_t, std::uint32_t keycode, std::uint32_t state) {
    toInputMethodFocus(weakHost, [keycode, state](State& st, Surface&, winui::XamlRoot& root) {
      st.forwardedKey(root, keycode, state);
    });
  };
  return events;
}

}  // namespace murmurquill::platform::xdisplay
