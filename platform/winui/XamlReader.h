#pragma once
// Loads markup text into objects, in the shape of the platform's XamlReader::Load.
//
// The subset: the presentation namespace as default and the x: namespace (x:Name, x:Key,
// x:Null, x:String/x:Double/x:Int32/x:Boolean values); attributes and property elements;
// attached properties (Grid.Row, AutomationProperties.Name, VisualStateManager.VisualStateGroups);
// typed values (colours, thickness, corner radius, grid lengths, durations, enums); the
// extensions {StaticResource}, {ThemeResource}, {TemplateBinding}, {Binding} and {x:Null};
// ResourceDictionary with merged and theme dictionaries; Style, Setter, ControlTemplate,
// DataTemplate, ItemsPanelTemplate, visual states and storyboards.
//
// Failures: malformed text, an unknown namespace, type, property or resource key, a value that
// does not parse, or an object of the wrong kind ("a Button where a Panel was required") throw
// xaml_parse_error (E_XAMLPARSEFAILED) naming the line and column. Nothing half-built escapes.
//
// Resources named by {StaticResource} (and {ThemeResource} outside templates and setters) must
// resolve while loading: in the dictionaries of the markup itself, then the application's
// (ResourceHost). Call on the UI thread that will own the objects.

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/winui/HresultError.h"
#include "platform/winui/Object.h"

namespace murmurquill::platform::winui {

class XamlReader {
 public:
  static std::shared_ptr<Object> load(std::u16string_view text);
  // How many markup texts the calling thread parsed so far: a short text loaded again is read
  // from the tree its first load parsed (what is built from it is new each time).
  static std::uint64_t documentsParsed() noexcept;

  // The same, requiring the root to be a T.
  template <class T>
  static std::shared_ptr<T> load(std::u16string_view text) {
    auto root = load(text);
    auto typed = as<T>(root);
    if (!typed)
      throw hresult_error(hr::xamlParseFailed, u"The markup root is a " + std::u16string(root->type().name()) +
                                                   u" where a " + std::u16string(T::staticType().name()) +
                                                   u" was required");
    return typed;
  }
};

}  // namespace murmurquill::platform::winui
