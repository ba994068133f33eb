#include "Views/Shared/Controls/WinUI/CodeInput.h"

#include <array>
#include <string>

#include "Views/Shared/Controls/WinUI/TextInputs.h"
#include "platform/crypto/SecureZero.h"
#include "platform/winui/Event.h"

namespace murmurquill::winUI {

namespace {

constexpr std::size_t kCodeFields = 6;

bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

using CodeFieldRefs = std::array<std::weak_ptr<winui::TextBox>, kCodeFields>;

// Focuses a field (if it still exists) and selects its digit, so the next one typed replaces it.
void focusCodeField(const CodeFieldRefs& fields, std::size_t index) {
  if (index >= kCodeFields) return;
  auto field = fields[index].lock();
  if (!field) return;
  field->focus(winui::FocusState::Programmatic);
  field->selectAll();
}

// Shared by the handlers of all six fields; it refers to the fields weakly. The code is a secret
// (it signs the person in): every copy of its digits taken here is zeroed once it is done with.
struct CodeFieldState {
  CodeFieldRefs fields;
  std::array<std::u16string, kCodeFields> values;
  bool updating = false;

  ~CodeFieldState() {
    for (auto& value : values) platform::crypto::secureClear(value);
  }

  // Writes the first six digits of `text` over the fields (the rest emptied); returns how many.
  std::size_t setCode(std::u16string_view text) {
    updating = true;
    std::array<char16_t, kCodeFields> digits{};
    std::size_t count = 0;
    for (char16_t c : text)
      if (isAsciiDigit(c) && count < kCodeFields) digits[count++] = c;
    for (std::size_t j = 0; j < kCodeFields; ++j) {
      platform::crypto::secureClear(values[j]);
      if (j < count) values[j].push_back(digits[j]);
      if (auto field = fields[j].lock()) field->setText(values[j]);
    }
    platform::crypto::secureZero(digits.data(), sizeof digits);
    updating = false;
    return count;
  }

  void textChanged(std::size_t i) {
    auto field = fields[i].lock();
    if (updating || !field) return;
    std::u16string text = field->text();
    textChanged(i, *field, text);
    platform::crypto::secureClear(text);
  }

  void textChanged(std::size_t i, winui::TextBox& field, const std::u16string& text) {
    if (text == values[i]) return;  // also what setCode's own writes report later
    if (text.empty()) {
      platform::crypto::secureClear(values[i]);
      return;
    }
    const bool anyDigit = text.find_first_of(u"0123456789") != std::u16string::npos;
    if (text.size() >= 2 && anyDigit) {
      // A paste, or a second digit typed into a filled field: a whole code from the first field.
      const auto placed = setCode(text);
      focusCodeField(fields, placed - 1);
      return;
    }
    if (text.size() >= 2 || !isAsciiDigit(text[0])) {
      platform::crypto::secureClear(values[i]);
      updating = true;
      field.setText({});
      updating = false;
      return;
    }
    platform::crypto::secureClear(values[i]);
    values[i].push_back(text[0]);
    if (i + 1 < kCodeFields) focusCodeField(fields, i + 1);
  }

  void keyDown(std::size_t i, winui::KeyRoutedEventArgs& args) {
    auto field = fields[i].lock();
    if (!field) return;
    const bool back = args.key == winui::VirtualKey::Back && field->text().empty();
    if (i > 0 && (args.key == winui::VirtualKey::Left || back)) {
      focusCodeField(fields, i - 1);
      args.handled = true;
    } else if (i + 1 < kCodeFields && args.key == winui::VirtualKey::Right) {
      focusCodeField(fields, i + 1);
      args.handled = true;
    }
  }
};

}  // namespace

std::u16string typedVerificationCode(const std::vector<std::shared_ptr<winui::TextBox>>& fields) {
  // Each field's text is its own copy: read, appended to room made beforehand (a buffer that grew
  // would be freed with digits in it) and zeroed.
  std::vector<std::u16string> texts;
  texts.reserve(fields.size());
  std::size_t size = 0;
  for (const auto& field : fields) {
    texts.push_back(field ? field->text() : std::u16string());
    size += texts.back().size();
  }
  std::u16string code;
  code.reserve(size);
  for (auto& text : texts) {
    code.append(text);
    platform::crypto::secureClear(text);
  }
  return code;
}

VerificationCodeInput verificationCodeInput(std::u16string_view label, std::u16string_view initialCode,
                                            CodeInputOptions options) {
  const bool enabled = options.enabled;
  const bool hasError = options.hasError;
  VerificationCodeInput input;
  input.control = std::make_shared<winui::ContentControl>();
  input.control->setValue(winui::Control::IsTabStopProperty(), false);
  input.control->setIsEnabled(enabled);
  setAccessibleName(*input.control, label);
  auto panel = std::make_shared<winui::StackPanel>();
  panel->setOrientation(winui::Orientation::Horizontal);
  panel->setSpacing(16);
  auto state = std::make_shared<CodeFieldState>();

  for (std::size_t i = 0; i < kCodeFields; ++i) {
    const std::u16string name = std::u16string(label) + u" " + std::u16string(1, static_cast<char16_t>(u'1' + i));
    auto field = textBox(name, u"", {.size = ControlSize::extraLarge, .enabled = enabled, .showError = hasError});
    field->setWidth(48);
    field->setMinWidth(48);
    field->setHeight(56);
    field->setFontSize(20);
    field->setValue(winui::TextBox::TextAlignmentProperty(), winui::TextAlignment::Center);
    field->setPadding({0, 12, 0, 12});
    field->setCornerRadius({8, 8, 8, 8});
    auto scope = std::make_shared<winui::InputScope>();
    scope->names().push_back(std::make_shared<winui::InputScopeName>(winui::InputScopeNameValue::Number));
    field->setInputScope(scope);
    state->fields[i] = field;

    field->beforeTextChanging.add(
        [](const std::shared_ptr<winui::Object>&, winui::TextBoxBeforeTextChangingEventArgs& args) {
          // Anything but digits (a blank or a dash in a pasted code too) refuses the change whole.
          for (char16_t c : args.newText)
            if (!isAsciiDigit(c)) args.cancel = true;
        });
    std::weak_ptr<winui::TextBox> weakField = field;
    field->addHandler(winui::UIElement::GotFocusEvent(),
                      [weakField](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
                        winui::invokeAsHandler([&] {
                          if (auto f = weakField.lock()) f->selectAll();
                        });
                      });
    field->textChanged.add([state, i](const std::shared_ptr<winui::Object>&, winui::TextChangedEventArgs&) {
      winui::invokeAsHandler([&] { state->textChanged(i); });
    });
    field->addHandler(winui::UIElement::KeyDownEvent(), [state, i](const std::shared_ptr<winui::Object>&,
                                                                   winui::RoutedEventArgs& args) {
      winui::invokeAsHandler([&] { state->keyDown(i, static_cast<winui::KeyRoutedEventArgs&>(args)); });
    });
    input.fields.push_back(field);
    panel->children().append(field);
  }
  state->setCode(initialCode);
  input.control->setContent(panel);
  return input;
}

}  // namespace murmurquill::winUI
