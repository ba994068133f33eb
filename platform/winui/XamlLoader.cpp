// The markup loader: turns the markup tree (XamlDocument.h) into objects, checking every type,
// member, value and resource key on the way. See XamlReader.h for the contract.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/winui/Animation.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/MarkupExtension.h"
#include "platform/winui/Panels.h"
#include "platform/winui/ResourceHost.h"
#include "platform/winui/RichTextBlock.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/ValueParsers.h"
#include "platform/winui/VisualStateManager.h"
#include "platform/winui/XamlDocument.h"
#include "platform/winui/XamlReader.h"
#include "platform/winui/XamlTypeRegistry.h"

namespace murmurquill::platform::winui {

namespace {

// What one load, or one build of a template, knows while it walks the tree. A Loader works on it
// by reference and changes scopes and theme as it enters and leaves elements, so a fresh Context
// is made for each template build and no state leaks from one build into the next.
struct Context {
  const XamlTypeRegistry* registry = &XamlTypeRegistry::builtIn();
  // The markup being read: the whole document at first, a template's own element inside the
  // template it builds. A template keeps only that element alive, so the rest of a document (a
  // dictionary's styles and brushes, read once into objects) goes when the load ends.
  std::shared_ptr<const XamlNode> document;
  // Dictionaries that a resource key is looked up in, outermost first; lookupResource walks them
  // from the back. Whoever pushes one must take it off again, or later siblings would see
  // resources that are not theirs.
  std::vector<std::shared_ptr<ResourceDictionary>> scopes;
  std::optional<ThemeKey> theme;  // inside a theme dictionary
  // Set while a template's content is read. It permits TemplateBinding and lets a missing theme
  // resource or Binding source pass without an error.
  bool inTemplate = false;
  // Set for the trial build that checks a template when it is read. Visual states are then read at
  // once instead of being deferred, so that mistakes in them are found.
  bool validating = false;
  const TypeInfo* templateTargetType = nullptr;
  // The object the template is being built for; null outside templates and during the trial build.
  std::shared_ptr<DependencyObject> templatedParent;
};

// For error messages: "Image" gives "an Image" and "Panel" gives "a Panel". Names that begin with
// "UI" are excepted because they are spoken with a consonant, so "UIElement" gives "a UIElement".
std::u16string article(std::u16string_view name) {
  const bool vowel = !name.empty() && std::u16string_view(u"AEIOU").find(name.front()) != std::u16string_view::npos &&
                     name.substr(0, 2) != u"UI";
  return (vowel ? u"an " : u"a ") + std::u16string(name);
}

// High contrast is asked first and wins over the requested theme. Without a host the answer is
// Light, so markup can be loaded with no application running.
ThemeKey hostTheme() {
  auto host = currentResourceHost();
  if (!host) return ThemeKey::Light;
  if (host->highContrast()) return ThemeKey::HighContrast;
  return host->requestedTheme() == ApplicationTheme::Dark ? ThemeKey::Dark : ThemeKey::Light;
}

// The result decides which theme the references inside that dictionary are resolved with. The
// dictionary itself is stored under its key text as written, so "Default" and "Dark" stay separate
// entries although both resolve as Dark.
ThemeKey themeFromDictionaryKey(std::u16string_view key) {
  if (key == u"Light") return ThemeKey::Light;
  if (key == u"HighContrast") return ThemeKey::HighContrast;
  return ThemeKey::Dark;  // "Default" and "Dark"
}

// Recursive walk over the tree: createValue makes an object, applyAttributes and applyChildren
// fill it, and these come back to createValue for nested elements. Styles, setters, templates and
// dictionaries branch off to their own methods, because their attributes and children are not
// plain properties. Errors end the walk by exception, with the position of the element concerned.
class Loader {
 public:
  explicit Loader(Context& ctx) : ctx_(ctx) {}

  // An object or a plain value (x:Double …) for `node`, checked against `expected` when given.
  Value createValue(const XamlNode& node, const TypeInfo* expected) {
    // Primitives come before the namespace check, since the x: namespace would otherwise be
    // refused as unknown.
    if (node.namespaceUri == xamlNamespace) return createPrimitive(node, expected);
    if (node.namespaceUri != presentationNamespace)
      fail(node, u"unknown XML namespace \"" + node.namespaceUri + u"\" for " + node.name);
    // Property elements are consumed by the parent that owns them, so one that arrives here stands
    // where an object should, for instance as the document root.
    if (node.isPropertyElement()) fail(node, u"the property element " + node.name + u" is not inside its owner");
    // Structure values are not objects, so they are accepted only when no object type is demanded:
    // as a dictionary entry, or as the value of a property whose kind is not Object. With an
    // expected type the name goes on to the registry lookup like any other.
    if (!expected && (node.name == u"Thickness" || node.name == u"CornerRadius")) {
      // Plain structure values kept as resources (<Thickness x:Key="…">1,1,1,2</Thickness>).
      try {
        if (node.name == u"Thickness") return parseThickness(node.text);
        return parseCornerRadius(node.text);
      } catch (const hresult_error& e) {
        fail(node, u"invalid " + node.name + u" value: " + e.message());
      }
    }
    const TypeInfo* type = ctx_.registry->find(node.name);
    if (!type) fail(node, u"unknown type " + node.name);
    if (expected && !type->isA(*expected))
      fail(node, article(type->name()) + u" where " + article(expected->name()) + u" was required");
    // A registered type without a factory can still serve as an expected type or a TargetType; it
    // just cannot be written as an element.
    if (!type->factory()) fail(node, u"the type " + node.name + u" cannot be created");

    // These kinds must be taken out before the generic path below, which would treat their
    // attributes as dependency properties. A Setter that arrives here has no style around it, so
    // it gets no target type and must use the Target form.
    if (type == &Style::staticType()) return createStyle(node);
    if (type == &Setter::staticType()) return createSetter(node, nullptr);
    if (type->isA(FrameworkTemplate::staticType())) return createTemplate(node, *type);
    if (type->isA(ResourceDictionary::staticType())) return createDictionary(node, *type);

    auto object = std::static_pointer_cast<DependencyObject>(type->factory()());
    if (ctx_.templatedParent)
      if (auto fe = as<FrameworkElement>(object)) fe->setTemplatedParent(ctx_.templatedParent);
    // applyPropertyElement leaves an element's Resources on the scope stack for its later
    // children. Cutting back to the depth noted here ends that: with one dictionary in scope and a
    // Resources element inside, the depth goes 1, 2 and back to 1. Attributes are applied before
    // the children, so they do not see the element's own Resources.
    const auto pushed = ctx_.scopes.size();
    applyAttributes(*object, node);
    applyChildren(*object, node);
    ctx_.scopes.resize(pushed);
    return object;
  }

 private:
  // Attributes carry no position of their own, so an error in an attribute is reported at the
  // element that holds it.
  [[noreturn]] void fail(const XamlNode& at, std::u16string message) const {
    throw xaml_parse_error(std::move(message), at.location.line, at.location.column);
  }

  // The pointer returned points into the node's attribute list and is valid as long as the node.
  // An empty `ns` finds unprefixed attributes.
  static const XamlAttribute* findAttribute(const XamlNode& node, std::u16string_view ns, std::u16string_view name) {
    for (const auto& a : node.attributes)
      if (a.namespaceUri == ns && a.name == name) return &a;
    return nullptr;
  }

  Value createPrimitive(const XamlNode& node, const TypeInfo* expected) {
    // A primitive is not an object, so it cannot satisfy an expected type. Properties of other
    // kinds pass null here and have the value tested by checkAccepts afterwards.
    if (expected) fail(node, u"an x:" + node.name + u" where " + article(expected->name()) + u" was required");
    try {
      if (node.name == u"String") return node.text;
      if (node.name == u"Double") return parseDouble(node.text);
      if (node.name == u"Int32") return parseInt(node.text);
      if (node.name == u"Boolean") return parseBool(node.text);
    } catch (const hresult_error& e) {
      // The parsers know nothing of the markup, so their errors are thrown again with the
      // element's position. The same is done around the other value parsers in this class.
      fail(node, u"invalid x:" + node.name + u" value: " + e.message());
    }
    fail(node, u"unknown type x:" + node.name);
  }

  // --- members ------------------------------------------------------------------------------

  // "Width", "Grid.Row" (attached), "Control.Background" (qualified) on an object of `type`.
  const DependencyProperty* resolveMember(const TypeInfo& type, std::u16string_view name, const XamlNode& at) {
    auto dot = name.find(u'.');
    if (dot == std::u16string_view::npos) {
      auto p = type.findProperty(name);
      if (!p) fail(at, u"unknown property " + std::u16string(name) + u" on " + std::u16string(type.name()));
      return p;
    }
    auto ownerName = name.substr(0, dot);
    auto member = name.substr(dot + 1);
    auto owner = ctx_.registry->find(ownerName);
    if (!owner) fail(at, u"unknown type " + std::u16string(ownerName) + u" in " + std::u16string(name));
    // The attached property is tried first and needs no relation between the two types: Grid.Row
    // is valid on a Button although a Button is no Grid. A qualified ordinary property needs the
    // object to be of the owner's type. The result is never null, because a failed search throws.
    if (auto p = owner->findAttachedProperty(member)) return p;
    if (type.isA(*owner))
      if (auto p = owner->findProperty(member)) return p;
    fail(at, u"unknown property " + std::u16string(name) + u" on " + std::u16string(type.name()));
  }

  std::optional<Value> lookupResource(std::u16string_view key) const {
    // Inside a theme dictionary its own theme counts, not the one the host shows now. Otherwise
    // the entries of a Light dictionary would pick up dark colours when loaded under a dark host.
    const auto theme = ctx_.theme.value_or(hostTheme());
    // Innermost dictionary first, so a key defined on an element hides the same key further out.
    // The application's resources are asked last, and only when there is a host.
    for (auto it = ctx_.scopes.rbegin(); it != ctx_.scopes.rend(); ++it)
      if (auto v = (*it)->find(key, theme)) return v;
    if (auto host = currentResourceHost()) return host->findApplicationResource(key, theme);
    return std::nullopt;
  }

  // The strict form of the lookup, for references that must be resolved now. Theme references and
  // Binding sources call lookupResource directly, because a missing key can be acceptable there.
  Value requireResource(std::u16string_view key, const XamlNode& at) const {
    auto v = lookupResource(key);
    if (!v) fail(at, u"unknown resource key " + std::u16string(key));
    return *v;
  }

  // Gives the same answer for the short and the long spelling: {StaticResource Accent} and
  // {StaticResource ResourceKey=Accent} both give "Accent", and {Binding Path=Width} gives
  // "Width". An extension without any of these gives an empty string.
  static std::u16string firstArgument(const MarkupExtension& ext) {
    if (!ext.positional.empty()) return ext.positional.front();
    if (auto a = ext.find(u"ResourceKey")) return a->text;
    if (auto a = ext.find(u"Path")) return a->text;
    return {};
  }

  // Tested before the value is set, so that the message can name both types and the position in
  // the markup.
  void checkAccepts(const DependencyProperty& dp, const Value& v, const XamlNode& at) {
    if (dp.accepts(v)) return;
    std::u16string got = v.object() ? article(v.object()->type().name()) : std::u16string(u"a plain value");
    std::u16string wanted =
        dp.objectType() ? article(dp.objectType()->name()) : std::u16string(u"another kind of value");
    fail(at, got + u" where " + wanted + u" was required by " + dp.qualifiedName());
  }

  // An attribute value (text or extension) for `dp` of `target`.
  void setFromText(DependencyObject& target, const DependencyProperty& dp, std::u16string_view text,
                   const XamlNode& at) {
    MarkupParseResult parsed;
    try {
      parsed = parseMarkupValue(text);
    } catch (const hresult_error& e) {
      fail(at, e.message());
    }
    if (!parsed.extension) {
      try {
        // Plain text is read according to the property's own kind, so the same text can give
        // different values on different properties.
        target.setValue(dp, parsePropertyValue(dp, parsed.literal));
      } catch (const hresult_error& e) {
        fail(at, u"invalid value for " + dp.qualifiedName() + u": " + e.message());
      }
      return;
    }
    const auto& ext = *parsed.extension;
    const auto key = firstArgument(ext);
    if (ext.name == u"StaticResource") {
      auto v = requireResource(key, at);
      // A string resource given to a property of another kind is read as that property's markup
      // text (a duration kept as x:String for a key time).
      if (v.holds<std::u16string>() && !dp.accepts(v)) {
        try {
          v = parsePropertyValue(dp, v.get<std::u16string>());
        } catch (const hresult_error& e) {
          fail(at, u"invalid value for " + dp.qualifiedName() + u": " + e.message());
        }
      }
      // Checked after the conversion above, so a string that has been read as the property's kind
      // passes, while a resource of a wrong type is still refused.
      checkAccepts(dp, v, at);
      target.setValue(dp, v);
    } else if (ext.name == u"ThemeResource") {
      // Unlike StaticResource, the key is stored on the target as a reference together with the
      // value found now. Inside a template the key may still be unknown at this point, and the
      // reference is then set without a value; outside one that is an error.
      auto v = lookupResource(key);
      if (!v && !ctx_.inTemplate) fail(at, u"unknown resource key " + key);
      if (v) checkAccepts(dp, *v, at);
      target.setLayerReference(dp, ValueLayer::Local, key, v);
    } else if (ext.name == u"x:Null") {
      // Sets an empty value explicitly and skips checkAccepts, which is different from leaving the
      // property unset.
      target.setValue(dp, Value{});
    } else if (ext.name == u"TemplateBinding") {
      bindToTemplatedParent(target, dp, key, at);
    } else if (ext.name == u"Binding") {
      applyBinding(target, dp, ext, at);
    } else {
      fail(at, u"unknown markup extension " + ext.name);
    }
  }

  void bindToTemplatedParent(DependencyObject& target, const DependencyProperty& dp, std::u16string_view sourceName,
                             const XamlNode& at) {
    if (!ctx_.inTemplate) fail(at, u"TemplateBinding is only allowed inside a template");
    // The declared target type comes first, so a wrong source name is found even in the trial
    // build, where there is no parent. Without a declared type the actual parent's type is used.
    const TypeInfo* sourceType = ctx_.templateTargetType;
    if (!sourceType && ctx_.templatedParent) sourceType = &ctx_.templatedParent->type();
    if (!sourceType) return;  // a template without a target type: checked when used
    auto source = sourceType->findProperty(sourceName);
    if (!source)
      fail(at, u"unknown property " + std::u16string(sourceName) + u" on " + std::u16string(sourceType->name()) +
                   u" in TemplateBinding");
    // The link is registered with the control being templated, which the trial build does not
    // have; that build therefore ends after the name check. shared_from_this needs a target owned
    // by a shared_ptr, which the loader's objects are.
    if (auto control = as<Control>(ctx_.templatedParent))
      control->addTemplateBinding(std::static_pointer_cast<DependencyObject>(target.shared_from_this()), dp, *source);
  }

  void applyBinding(DependencyObject& target, const DependencyProperty& dp, const MarkupExtension& ext,
                    const XamlNode& at) {
    const auto path = firstArgument(ext);
    // A Binding with a Source is resolved on the spot: the value is read from the resource once
    // and set as an ordinary value. One without a Source is handed to the element as a path,
    // further down.
    if (auto source = ext.find(u"Source")) {
      Value sourceValue;
      if (source->nested && (source->nested->name == u"ThemeResource" || source->nested->name == u"StaticResource")) {
        const auto key = firstArgument(*source->nested);
        auto v = lookupResource(key);
        if (!v) {
          // In a template a missing source leaves the property as it is instead of failing the
          // build.
          if (ctx_.inTemplate) return;
          fail(at, u"unknown resource key " + key);
        }
        sourceValue = *v;
      } else {
        fail(at, u"a Binding Source must be a resource reference");
      }
      Value v = sourceValue;
      // An empty path means the resource itself. With a path, a resource that is not a dependency
      // object has no properties, so it ends in the same error as an unknown name.
      if (!path.empty()) {
        auto object = as<DependencyObject>(sourceValue.object());
        auto property = object ? object->type().findProperty(path) : nullptr;
        if (!property) fail(at, u"unknown property " + path + u" on the Binding source");
        v = object->getValue(*property);
      }
      checkAccepts(dp, v, at);
      target.setValue(dp, v);
      return;
    }
    auto element = dynamic_cast<FrameworkElement*>(&target);
    if (!element) fail(at, u"a Binding without Source needs an element");
    element->setBinding(dp, path);
  }

  void applyAttributes(DependencyObject& object, const XamlNode& node) {
    for (const auto& a : node.attributes) {
      if (a.namespaceUri == xamlNamespace) {
        // Names of visual states and groups are plain fields, not properties, so each type is
        // handled by itself. On an object of another type x:Name is accepted and has no effect.
        if (a.name == u"Name") {
          if (auto fe = dynamic_cast<FrameworkElement*>(&object))
            fe->setName(a.value);
          else if (auto vs = dynamic_cast<VisualState*>(&object))
            vs->name = a.value;
          else if (auto vg = dynamic_cast<VisualStateGroup*>(&object))
            vg->name = a.value;
        } else if (a.name == u"Key" || a.name == u"Uid") {
          // keys are read by the dictionary that holds the object
        } else {
          fail(node, u"unknown directive x:" + a.name);
        }
        continue;
      }
      if (!a.namespaceUri.empty()) {
        // Attributes such as mc:Ignorable and xml:space speak to the XML reader, not to the
        // object, and are passed over. Any other prefixed attribute is an error.
        if (a.namespaceUri == compatibilityNamespace || a.namespaceUri == u"http://www.w3.org/XML/1998/namespace")
          continue;
        fail(node, u"unknown XML namespace \"" + a.namespaceUri + u"\" for attribute " + a.name);
      }
      // The unprefixed spelling of a state's or group's name. These types keep it in a field, so
      // it must be caught before resolveMember looks for a property; on a framework element, Name
      // goes on to the normal property path.
      if (a.name == u"Name" && dynamic_cast<FrameworkElement*>(&object) == nullptr) {
        if (auto vs = dynamic_cast<VisualState*>(&object)) {
          vs->name = a.value;
          continue;
        }
        if (auto vg = dynamic_cast<VisualStateGroup*>(&object)) {
          vg->name = a.value;
          continue;
        }
      }
      const auto* dp = resolveMember(object.type(), a.name, node);
      setFromText(object, *dp, a.value, node);
    }
  }

  // A child goes either to the type's content property or, if it has none, into its item
  // collection. The content property is asked first, so a type that has both takes its children as
  // content.
  void addChild(DependencyObject& object, const XamlNode& child) {
    if (auto content = object.type().contentProperty()) {
      const TypeInfo* expected = content->kind() == ValueKind::Object ? content->objectType() : nullptr;
      auto v = createValue(child, expected);
      checkAccepts(*content, v, child);
      // A local value already present means that a child, or an attribute for the same property,
      // came first; a second one would silently replace it. The check is not made for content of
      // kind Any.
      if (!object.readLocalValue(*content).empty() && content->kind() != ValueKind::Any)
        fail(child, std::u16string(object.type().name()) + u" takes one child only");
      object.setValue(*content, v);
      return;
    }
    if (auto itemType = object.contentItemType()) {
      auto v = createValue(child, itemType);
      try {
        object.addContentItem(v.object());
      } catch (const hresult_error& e) {
        // The collection refuses an item by throwing without a position, so the child's position
        // is added here.
        fail(child, e.message());
      }
      return;
    }
    fail(child, std::u16string(object.type().name()) + u" does not take child elements");
  }

  // The cases are tried from the most special to the most general: visual state groups, Resources,
  // text, collection, single value. The first two have to come early, because the collection and
  // single-value paths would neither defer groups nor bring resources into scope.
  void applyPropertyElement(DependencyObject& object, const XamlNode& node) {
    const auto& dp = *resolveMember(object.type(), node.name, node);
    if (&dp == &VisualStateManager::VisualStateGroupsProperty() && deferVisualStateGroups(object, node)) return;
    if (&dp == &FrameworkElement::ResourcesProperty()) {
      auto& element = static_cast<FrameworkElement&>(object);
      // A single ResourceDictionary without a key is the element's dictionary itself and replaces
      // the existing one. With an x:Key it is an ordinary entry, so it goes through the other
      // branch and is stored inside the element's dictionary.
      if (node.children.size() == 1 && node.children[0]->name == u"ResourceDictionary" &&
          !findAttribute(*node.children[0], xamlNamespace, u"Key")) {
        element.setResources(
            as<ResourceDictionary>(createValue(*node.children[0], &ResourceDictionary::staticType()).object()));
      } else {
        auto dictionary = element.resources();
        // In scope while it is being filled, so that an entry can refer to those before it.
        ctx_.scopes.push_back(dictionary);
        fillDictionaryEntries(*dictionary, node);
        ctx_.scopes.pop_back();
      }
      ctx_.scopes.push_back(element.resources());  // in scope for the element's later children
      return;
    }
    if (!node.text.empty() && node.children.empty()) {
      setFromText(object, dp, node.text, node);
      return;
    }
    // A collection-valued property takes every child; make the collection if there is none yet.
    if (dp.kind() == ValueKind::Object && dp.objectType() && dp.objectType()->factory()) {
      // A collection the object already has is filled further; otherwise one is made and set. The
      // freshly made object is kept only if it takes items, so a property that holds a single
      // object, such as a brush, falls through to the one-value rule below.
      auto current = as<DependencyObject>(object.getValue(dp).object());
      if (!current) {
        auto made = as<DependencyObject>(dp.objectType()->factory()());
        if (made && made->contentItemType()) {
          object.setValue(dp, made);
          current = made;
        }
      }
      if (current && current->contentItemType()) {
        for (const auto& c : node.children) addChild(*current, *c);
        return;
      }
    }
    if (node.children.size() != 1) fail(node, u"the property " + dp.qualifiedName() + u" takes exactly one value");
    const TypeInfo* expected = dp.kind() == ValueKind::Object ? dp.objectType() : nullptr;
    auto v = createValue(*node.children[0], expected);
    checkAccepts(dp, v, *node.children[0]);
    object.setValue(dp, v);
  }

  // Text between the inline elements of a text block or span: each piece a run in its place,
  // blanks collapsed to one space, none at the very start or end.
  bool applyInlineChildren(DependencyObject& object, const XamlNode& node) {
    const auto add = [&](const std::shared_ptr<Object>& item) {
      if (auto text = dynamic_cast<TextBlock*>(&object)) {
        text->addContentItem(item);
        return true;
      }
      if (auto span = dynamic_cast<Span*>(&object)) {
        span->addContentItem(item);
        return true;
      }
      if (auto paragraph = dynamic_cast<Paragraph*>(&object)) {
        paragraph->addContentItem(item);
        return true;
      }
      return false;
    };
    // For other types the caller goes on with the general path, so nothing may have been added to
    // the object before this point.
    if (!dynamic_cast<TextBlock*>(&object) && !dynamic_cast<Span*>(&object) && !dynamic_cast<Paragraph*>(&object))
      return false;
    // One slot before each child and one after the last. "Hello <Bold>big</Bold> world" has one
    // child and two slots, "Hello " and " world"; the loop below then adds run, Bold, run. Several
    // pieces with the same count are joined in one slot.
    std::vector<std::u16string> pieces(node.children.size() + 1);
    for (const auto& [before, piece] : node.textPieces)
      if (before < pieces.size()) pieces[before] += piece;
    for (auto& piece : pieces) {
      std::u16string collapsed;
      // A run of blanks, tabs and line breaks becomes one space: "a", newline, two tabs, "b"
      // becomes "a b". The space next to an inline element is kept, since it separates words.
      for (char16_t c : piece) {
        const bool blank = c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
        if (!blank)
          collapsed += c;
        else if (collapsed.empty() || collapsed.back() != u' ')
          collapsed += u' ';
      }
      piece = std::move(collapsed);
    }
    // Without children both indexes name the same slot, so a piece of a single space is already
    // empty after the first cut. The emptiness tests keep front and back from being called on it.
    std::size_t first = 0, last = pieces.size() - 1;
    if (!pieces[first].empty() && pieces[first].front() == u' ') pieces[first].erase(0, 1);
    if (!pieces[last].empty() && pieces[last].back() == u' ') pieces[last].pop_back();
    for (std::size_t i = 0; i <= node.children.size(); ++i) {
      if (!pieces[i].empty()) add(std::make_shared<Run>(pieces[i]));
      if (i == node.children.size()) break;
      const auto& c = node.children[i];
      if (c->namespaceUri == presentationNamespace && c->isPropertyElement())
        applyPropertyElement(object, *c);
      else
        addChild(object, *c);
    }
    return true;
  }

  void applyChildren(DependencyObject& object, const XamlNode& node) {
    // Mixed text has to be interleaved with the children, so it is handled completely there. The
    // node's text is stored trimmed, so blanks alone between children do not count as text and
    // produce no run.
    if (!node.text.empty() && applyInlineChildren(object, node)) return;
    for (const auto& c : node.children) {
      if (c->namespaceUri == presentationNamespace && c->isPropertyElement())
        applyPropertyElement(object, *c);
      else
        addChild(object, *c);
    }
    if (!node.text.empty()) {
      // Text can become the content directly unless the property demands an object; it is then
      // read like an attribute value, so an extension in braces works here too.
      if (auto content = object.type().contentProperty(); content && (content->kind() != ValueKind::Object)) {
        setFromText(object, *content, node.text, node);
      } else if (auto text = dynamic_cast<TextBlock*>(&object)) {
        text->addContentItem(std::make_shared<Run>(node.text));
      } else if (auto span = dynamic_cast<Span*>(&object)) {
        span->addContentItem(std::make_shared<Run>(node.text));
      } else if (auto paragraph = dynamic_cast<Paragraph*>(&object)) {
        paragraph->addContentItem(std::make_shared<Run>(node.text));
      } else {
        fail(node, std::u16string(object.type().name()) + u" does not take text content");
      }
    }
  }

  // --- visual states ------------------------------------------------------------------------

  static std::u16string_view nameOf(const XamlNode& node) {
    // Accepts both x:Name and Name, as applyAttributes does. The view points into the node and
    // must not outlive the document; a node without a name gives an empty view.
    for (const auto& a : node.attributes)
      if (a.name == u"Name" && (a.namespaceUri == xamlNamespace || a.namespaceUri.empty())) return a.value;
    return {};
  }

  // A state with nothing but its name: entering it sets nothing and starts nothing.
  static bool changesNothing(const XamlNode& state) {
    // Errs on the side of true work: a child, text or an attribute other than the name is enough
    // for the state to count as changing something.
    if (!state.children.empty() || !state.text.empty()) return false;
    for (const auto& a : state.attributes)
      if (a.name != u"Name" || (a.namespaceUri != xamlNamespace && !a.namespaceUri.empty())) return false;
    return true;
  }

  // In a template being used (not read for its check), a root's groups of plain states become
  // their recipe: the same markup, read into groups when a state that changes something is first
  // entered (VisualStateManager.h). Markup of another shape is read now.
  bool deferVisualStateGroups(DependencyObject& object, const XamlNode& node) {
    // The trial build is excluded because it has to read the setters in order to check them.
    // Outside a template the groups are read at once.
    if (!ctx_.inTemplate || ctx_.validating || !node.text.empty()) return false;
    auto* element = dynamic_cast<FrameworkElement*>(&object);
    if (!element || !ctx_.document) return false;
    // Every group may hold VisualState elements only. Anything else, such as a group's property
    // element, makes this return false, and applyPropertyElement reads the markup as a normal
    // collection.
    for (const auto& group : node.children) {
      if (group->namespaceUri != presentationNamespace || group->name != u"VisualStateGroup") return false;
      for (const auto& state : group->children)
        if (state->namespaceUri != presentationNamespace || state->name != u"VisualState") return false;
    }
    // Everything needed to read the groups later, after this Loader and its Context are gone. The
    // dictionaries and the templated parent are held weakly, since the recipe is stored on an
    // element that the parent's tree can contain, and strong holds could form a cycle.
    struct Recipe {
      const XamlTypeRegistry* registry;
      std::shared_ptr<const XamlNode> document;  // keeps `node` alive
      const XamlNode* node;
      std::optional<ThemeKey> theme;
      const TypeInfo* templateTargetType;
      std::vector<std::weak_ptr<ResourceDictionary>> scopes;
      std::weak_ptr<DependencyObject> templatedParent;
    };
    auto recipe = std::make_shared<const Recipe>(
        Recipe{.registry = ctx_.registry,
               .document = ctx_.document,
               .node = &node,
               .theme = ctx_.theme,
               .templateTargetType = ctx_.templateTargetType,
               .scopes = std::vector<std::weak_ptr<ResourceDictionary>>(ctx_.scopes.begin(), ctx_.scopes.end()),
               .templatedParent = ctx_.templatedParent});
    // Answers from the markup alone, without making objects. The index counts the groups in
    // document order, which is also the order in which `make` adds them, so it fits the collection
    // built later. If two groups have a state of the same name, the first is found.
    auto find = [recipe](std::u16string_view stateName) -> std::optional<DeferredVisualStateGroups::Found> {
      const auto& groups = recipe->node->children;
      for (std::size_t i = 0; i < groups.size(); ++i)
        for (const auto& state : groups[i]->children)
          if (nameOf(*state) == stateName)
            return DeferredVisualStateGroups::Found{.group = i, .changesNothing = changesNothing(*state)};
      return std::nullopt;
    };
    auto make = [recipe]() {
      Context c;
      c.registry = recipe->registry;
      c.document = recipe->document;
      c.theme = recipe->theme;
      c.inTemplate = true;
      c.templateTargetType = recipe->templateTargetType;
      // Dictionaries that have gone in the meantime are left out. The others keep their order, so
      // the innermost one still wins in lookupResource.
      for (const auto& weak : recipe->scopes)
        if (auto d = weak.lock()) c.scopes.push_back(std::move(d));
      c.templatedParent = recipe->templatedParent.lock();
      Loader loader(c);
      auto groups = std::make_shared<VisualStateGroupCollection>();
      for (const auto& group : recipe->node->children) loader.addChild(*groups, *group);
      return groups;
    };
    element->setValue(VisualStateManager::DeferredVisualStateGroupsProperty(),
                      std::make_shared<DeferredVisualStateGroups>(std::move(find), std::move(make)));
    return true;
  }

  // --- resources ----------------------------------------------------------------------------

  std::u16string keyOf(const XamlNode& child, const Value& value) {
    // An explicit key wins. A Style without one is filed under the key of its target type, which
    // makes it the implicit style for that type; this is why the value must be created before its
    // key is asked for.
    if (auto k = findAttribute(child, xamlNamespace, u"Key")) return k->value;
    if (auto style = as<Style>(value.object()); style && style->targetType())
      return ResourceDictionary::implicitStyleKey(*style->targetType());
    fail(child, u"a resource needs an x:Key");
  }

  void fillDictionaryEntries(ResourceDictionary& dictionary, const XamlNode& node) {
    // Entries are inserted one by one in document order, and the callers have this dictionary in
    // scope. An entry can therefore use a key that stands above it, but a static reference to one
    // further down is unknown.
    for (const auto& c : node.children) {
      if (c->namespaceUri == presentationNamespace && c->name == u"ResourceDictionary.ThemeDictionaries") {
        for (const auto& t : c->children) {
          auto key = findAttribute(*t, xamlNamespace, u"Key");
          if (!key) fail(*t, u"a theme dictionary needs an x:Key (Light, Default or HighContrast)");
          // The theme holds for everything created inside this dictionary and is put back
          // afterwards, so that the entries that follow are resolved with the surrounding theme
          // again.
          auto saved = ctx_.theme;
          ctx_.theme = themeFromDictionaryKey(key->value);
          auto theme = as<ResourceDictionary>(createValue(*t, &ResourceDictionary::staticType()).object());
          ctx_.theme = saved;
          if (dictionary.themeDictionaries().count(key->value)) fail(*t, u"duplicate theme dictionary " + key->value);
          dictionary.themeDictionaries()[key->value] = theme;
        }
        continue;
      }
      // Merged dictionaries are appended in document order. Since each joins as soon as it is
      // read, markup further down can already use its entries.
      if (c->namespaceUri == presentationNamespace && c->name == u"ResourceDictionary.MergedDictionaries") {
        for (const auto& m : c->children)
          dictionary.mergedDictionaries().push_back(
              as<ResourceDictionary>(createValue(*m, &ResourceDictionary::staticType()).object()));
        continue;
      }
      if (c->isPropertyElement()) fail(*c, u"unknown property element " + c->name + u" in a ResourceDictionary");
      auto value = createValue(*c, nullptr);
      auto key = keyOf(*c, value);
      // Also catches two styles without a key for the same target type, because both get the same
      // implicit key.
      if (dictionary.hasKey(key)) fail(*c, u"duplicate resource key " + key);
      dictionary.insert(std::move(key), std::move(value));
    }
  }

  Value createDictionary(const XamlNode& node, const TypeInfo& type) {
    auto dictionary = std::static_pointer_cast<ResourceDictionary>(type.factory()());
    for (const auto& a : node.attributes) {
      if (a.namespaceUri == xamlNamespace && (a.name == u"Key" || a.name == u"Uid")) continue;
      if (a.namespaceUri == compatibilityNamespace) continue;
      fail(node, u"unsupported attribute " + a.name + u" on " + std::u16string(type.name()));
    }
    if (&type != &ResourceDictionary::staticType() && !node.children.empty())
      fail(node, std::u16string(type.name()) + u" does not take child elements");
    // In scope for the length of its own content only. An element's Resources, by contrast, stay
    // in scope for the element's later children.
    ctx_.scopes.push_back(dictionary);
    fillDictionaryEntries(*dictionary, node);
    ctx_.scopes.pop_back();
    if (!node.text.empty()) fail(node, u"a ResourceDictionary does not take text content");
    return dictionary;
  }

  // --- styles -------------------------------------------------------------------------------

  const TypeInfo& requireType(std::u16string_view name, const XamlNode& at) {
    auto t = ctx_.registry->find(name);
    if (!t) fail(at, u"unknown type " + std::u16string(name));
    return *t;
  }

  Value createStyle(const XamlNode& node) {
    auto style = std::make_shared<Style>();
    // Read before the other attributes and the children, wherever it stands in the markup, because
    // the setters' property names are resolved against this type.
    if (auto t = findAttribute(node, {}, u"TargetType"))
      style->setTargetType(&requireType(t->value, node));
    else
      fail(node, u"a Style needs a TargetType");
    for (const auto& a : node.attributes) {
      if (a.namespaceUri.empty() && a.name == u"BasedOn") {
        MarkupParseResult parsed;
        try {
          parsed = parseMarkupValue(a.value);
        } catch (const hresult_error& e) {
          fail(node, e.message());
        }
        if (!parsed.extension ||
            (parsed.extension->name != u"StaticResource" && parsed.extension->name != u"ThemeResource"))
          fail(node, u"BasedOn must be a {StaticResource} reference to a Style");
        // Resolved at once for both spellings, so the base style must already be in scope, for
        // instance further up in the same dictionary.
        auto base = as<Style>(requireResource(firstArgument(*parsed.extension), node).object());
        if (!base) fail(node, u"BasedOn does not name a Style");
        try {
          style->setBasedOn(base);
        } catch (const hresult_error& e) {
          fail(node, e.message());
        }
      } else if (a.namespaceUri.empty() && a.name != u"TargetType") {
        fail(node, u"unknown property " + a.name + u" on Style");
      } else if (a.namespaceUri == xamlNamespace && a.name != u"Key" && a.name != u"Uid") {
        fail(node, u"unknown directive x:" + a.name);
      }
    }
    // Setters may stand directly in the Style or inside Style.Setters; both forms can be mixed and
    // keep their document order.
    for (const auto& c : node.children) {
      if (c->namespaceUri == presentationNamespace && c->name == u"Style.Setters") {
        for (const auto& s : c->children)
          style->setters().push_back(as<Setter>(createSetterChecked(*s, style->targetType())));
      } else {
        style->setters().push_back(as<Setter>(createSetterChecked(*c, style->targetType())));
      }
    }
    return style;
  }

  std::shared_ptr<Object> createSetterChecked(const XamlNode& node, const TypeInfo* target) {
    if (node.namespaceUri != presentationNamespace || node.name != u"Setter")
      fail(node, u"a Style holds Setter elements only, not " + node.name);
    return createSetter(node, target).object();
  }

  // Two forms: Property belongs to a style and is resolved and checked here against `styleTarget`;
  // Target belongs to a visual state and is only split into names here, because the part it names
  // is not known yet.
  Value createSetter(const XamlNode& node, const TypeInfo* styleTarget) {
    auto setter = std::make_shared<Setter>();
    auto propertyAttr = findAttribute(node, {}, u"Property");
    auto targetAttr = findAttribute(node, {}, u"Target");
    auto valueAttr = findAttribute(node, {}, u"Value");
    for (const auto& a : node.attributes)
      if (!(a.namespaceUri.empty() && (a.name == u"Property" || a.name == u"Target" || a.name == u"Value")))
        fail(node, u"unknown attribute " + a.name + u" on Setter");
    const XamlNode* valueNode = nullptr;
    for (const auto& c : node.children) {
      if (c->name != u"Setter.Value") fail(*c, u"a Setter takes only a Setter.Value property element");
      if (c->children.size() != 1) fail(*c, u"Setter.Value takes exactly one value");
      valueNode = c->children[0].get();
    }
    if (!valueAttr && !valueNode) fail(node, u"a Setter needs a Value");

    if (targetAttr) {  // a visual-state setter: resolved against the template part when applied
      const auto& t = targetAttr->value;
      // Splits at the first dot, so an attached property stays whole: "Root.Grid.Row" gives the
      // part "Root" and the property "Grid.Row". A dot at the start or the end would leave one
      // half empty and is refused.
      auto dot = t.find(u'.');
      if (dot == std::u16string::npos || dot == 0 || dot + 1 == t.size())
        fail(node, u"a Setter Target must read Name.Property, not \"" + t + u"\"");
      setter->targetName = t.substr(0, dot);
      setter->targetPropertyName = t.substr(dot + 1);
      if (valueAttr) {
        // Kept as text, since without the part the property, and so the kind of value to parse, is
        // unknown. validateVisualStates tries plain text against the real property when the
        // template is checked.
        setter->rawValue = valueAttr->value;
        setter->hasRawValue = true;
      } else {
        setter->value = createValue(*valueNode, nullptr);
      }
      return setter;
    }
    if (!propertyAttr) fail(node, u"a Setter needs a Property or a Target");
    if (!styleTarget) fail(node, u"a Setter with a Property must be inside a Style");
    const auto* dp = resolveMember(*styleTarget, propertyAttr->value, node);
    setter->property = dp;
    if (valueNode) {
      const TypeInfo* expected = dp->kind() == ValueKind::Object ? dp->objectType() : nullptr;
      setter->value = createValue(*valueNode, expected);
      checkAccepts(*dp, setter->value, *valueNode);
      return setter;
    }
    MarkupParseResult parsed;
    try {
      parsed = parseMarkupValue(valueAttr->value);
    } catch (const hresult_error& e) {
      fail(node, e.message());
    }
    if (!parsed.extension) {
      try {
        setter->value = parsePropertyValue(*dp, parsed.literal);
      } catch (const hresult_error& e) {
        fail(node, u"invalid value for " + dp->qualifiedName() + u": " + e.message());
      }
    } else if (parsed.extension->name == u"ThemeResource") {
      // Just the key is stored and the value stays unset; whether the key exists is not checked
      // here.
      setter->themeResourceKey = firstArgument(*parsed.extension);  // resolved on the styled element
    } else if (parsed.extension->name == u"StaticResource") {
      setter->value = requireResource(firstArgument(*parsed.extension), node);
      checkAccepts(*dp, setter->value, node);
    } else if (parsed.extension->name == u"x:Null") {
      setter->value = Value{};
    } else {
      fail(node, u"unsupported markup extension " + parsed.extension->name + u" in a Setter");
    }
    return setter;
  }

  // --- templates ----------------------------------------------------------------------------

  Value createTemplate(const XamlNode& node, const TypeInfo& type) {
    auto templ = std::static_pointer_cast<FrameworkTemplate>(type.factory()());
    const TypeInfo* targetType = nullptr;
    for (const auto& a : node.attributes) {
      if (a.namespaceUri.empty() && a.name == u"TargetType")
        targetType = &requireType(a.value, node);
      else if (a.namespaceUri == xamlNamespace && (a.name == u"Key" || a.name == u"Uid"))
        continue;
      else
        fail(node, u"unknown attribute " + a.name + u" on " + std::u16string(type.name()));
    }
    if (auto ct = as<ControlTemplate>(templ)) ct->setTargetType(targetType);
    if (!node.text.empty()) fail(node, u"a template does not take text content");
    if (node.children.size() > 1) fail(*node.children[1], u"a template has one root element");
    // An empty template is valid and is returned without a factory.
    if (node.children.empty()) return templ;

    std::shared_ptr<const XamlNode> root = node.children[0];
    // Taken before `root` is moved into the captured context. The pointer stays valid because that
    // context owns the node and is copied into the build function.
    const XamlNode* rootNode = root.get();
    // The root of an items panel template has to hold the items, so it must be a Panel; other
    // templates accept any UIElement.
    const TypeInfo* rootType =
        &type == &ItemsPanelTemplate::staticType() ? &Panel::staticType() : &UIElement::staticType();
    Context captured;
    captured.registry = ctx_.registry;
    captured.document = std::move(root);
    captured.theme = ctx_.theme;
    captured.inTemplate = true;
    captured.templateTargetType = targetType;
    // The dictionaries in scope are held weakly: a style that holds this template usually sits
    // in one of them, and a strong hold would keep both alive for ever.
    std::vector<std::weak_ptr<ResourceDictionary>> scopes(ctx_.scopes.begin(), ctx_.scopes.end());
    auto build = [captured, scopes, rootNode, rootType](const std::shared_ptr<DependencyObject>& templatedParent,
                                                        bool validating) {
      // A copy for each build, so scopes pushed by one build do not show up in the next. The
      // dictionaries are locked for the length of the build, and those that no longer exist are
      // skipped.
      Context c = captured;
      for (const auto& weak : scopes)
        if (auto d = weak.lock()) c.scopes.push_back(std::move(d));
      c.templatedParent = templatedParent;
      c.validating = validating;
      Loader loader(c);
      return as<UIElement>(loader.createValue(*rootNode, rootType).object());
    };
    // A trial build reports mistakes when the markup is loaded rather than when the template is
    // first used. A template nested in another is checked during the outer one's trial build, so
    // it is not checked again each time the outer template is used.
    if (ctx_.validating || !ctx_.inTemplate) {
      auto probe = build(nullptr, true);
      validateVisualStates(probe, *rootNode);
    }
    templ->setFactory(
        [build](const std::shared_ptr<DependencyObject>& templatedParent) { return build(templatedParent, false); });
    return templ;
  }

  // Every visual-state setter must name a part of the template and a property of that part.
  void validateVisualStates(const std::shared_ptr<UIElement>& root, const XamlNode& at) {
    auto element = std::dynamic_pointer_cast<FrameworkElement>(root);
    if (!element) return;
    auto groups =
        element->get<std::shared_ptr<VisualStateGroupCollection>>(VisualStateManager::VisualStateGroupsProperty());
    if (!groups) return;
    for (const auto& group : *groups)
      for (const auto& state : group->states())
        for (const auto& setter : state->setters()) {
          if (setter->targetName.empty()) continue;
          auto target = element->findName(setter->targetName);
          if (!target) fail(at, u"the visual state " + state->name + u" names the missing part " + setter->targetName);
          auto property = resolvePropertyPath(*target, setter->targetPropertyName);
          if (!property)
            fail(at, u"the visual state " + state->name + u" sets the unknown property " + setter->targetPropertyName +
                         u" of " + setter->targetName);
          if (setter->hasRawValue) {
            auto parsed = parseMarkupValue(setter->rawValue);
            // Extensions are left for the time the state is applied; only plain text can be parsed
            // without looking up resources. The parsed value is dropped, as just its success
            // matters.
            if (!parsed.extension) {
              try {
                (void)parsePropertyValue(*property, parsed.literal);
              } catch (const hresult_error& e) {
                fail(at, u"invalid value in the visual state " + state->name + u": " + e.message());
              }
            }
          }
        }
  }

  // Not owned: the Context must outlive the Loader, so callers declare it first in the same block.
  Context& ctx_;
};

}  // namespace

namespace {

// Markup a page loads again and again (the parts of a list's rows, once per row) is parsed once
// per thread: the parsed tree is immutable, and what the loader builds from it is new each time.
// Only short texts are remembered, and so many units of them at most (the table is emptied when
// full), so a large dictionary's tree still goes when its load ends.
constexpr std::size_t rememberedDocumentUnits = 2048;
// Counted in UTF-16 units, like the limit above: 64 * 1024 is 65536, enough for 32 texts of the
// longest remembered size.
constexpr std::size_t rememberedUnits = 64 * 1024;

// `units` is the total length of the texts in `byText` and must be changed along with it. `parsed`
// counts parses on this thread, whether or not the text is remembered.
struct ParsedDocuments {
  std::unordered_map<std::u16string, std::shared_ptr<const XamlNode>> byText;
  std::size_t units = 0;
  std::uint64_t parsed = 0;
};

// One table per thread, so no lock is needed and the trees in it are not shared between threads
// through it.
ParsedDocuments& parsedDocuments() {
  thread_local ParsedDocuments documents;
  return documents;
}

std::shared_ptr<const XamlNode> parsedDocument(std::u16string_view text) {
  auto& documents = parsedDocuments();
  const bool remembered = text.size() <= rememberedDocumentUnits;
  if (remembered)
    if (const auto found = documents.byText.find(std::u16string(text)); found != documents.byText.end())
      return found->second;
  // Counted before parsing, so a malformed text counts too. It is not remembered, because the
  // exception leaves before the table is touched, and it is parsed again the next time.
  ++documents.parsed;
  auto document = parseXamlDocument(text);
  if (remembered) {
    // With 65000 units held, a text of 1000 would make 66000, which is over 65536, so the table is
    // emptied and starts again at 1000. Trees still used by a load or a template live on through
    // their own shared pointers.
    if (documents.units + text.size() > rememberedUnits) {
      documents.byText.clear();
      documents.units = 0;
    }
    documents.byText.emplace(std::u16string(text), document);
    documents.units += text.size();
  }
  return document;
}

}  // namespace

// Counts the calling thread's parses alone; a load served from the table leaves it unchanged.
std::uint64_t XamlReader::documentsParsed() noexcept { return parsedDocuments().parsed; }

std::shared_ptr<Object> XamlReader::load(std::u16string_view text) {
  Context ctx;
  ctx.document = parsedDocument(text);
  // Stricter than createValue, which would accept an x:String here; a primitive is no object and
  // cannot be a root.
  if (ctx.document->namespaceUri != presentationNamespace)
    throw xaml_parse_error(u"the root element must be in the presentation namespace", ctx.document->location.line,
                           ctx.document->location.column);
  Loader loader(ctx);
  auto value = loader.createValue(*ctx.document, nullptr);
  auto object = value.object();
  // Reached by a root such as Thickness, which passes the namespace check but gives a plain value.
  if (!object) throw xaml_parse_error(u"the markup root is not an object", 1, 1);
  return object;
}

}  // namespace murmurquill::platform::winui
