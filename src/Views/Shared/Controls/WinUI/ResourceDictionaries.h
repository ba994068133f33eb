#pragma once
// The control kit's look: named XAML resource dictionaries kept as text, each parsed once when
// first used and shared by every element that uses it (hundreds of rows' buttons hold one),
// each with the theme dictionaries "Light", "Default" (dark) and "HighContrast" over the same
// keys, and the install of the application palette ("shared").

#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/winui/Application.h"
#include "platform/winui/ResourceDictionary.h"

namespace murmurquill::winUI {

namespace winui = ::murmurquill::platform::winui;

// The text of a named dictionary (exact, case-sensitive name). The texts live for the process;
// the view is never a copy. Throws hresult_invalid_argument "Unknown WinUI resource dictionary"
// for any other name. Any thread.
std::u16string_view resourceDictionary(std::u16string_view name);

// The named dictionary, parsed once on the calling UI thread for its application and theme and
// shared by every element that uses it: merge it (or set it where nothing adds keys of its own),
// never change it. Asked for again under another application or application theme, it is
// parsed again; what was handed out before stays as it was.
std::shared_ptr<winui::ResourceDictionary> sharedResourceDictionary(std::u16string_view name);

// What a parse resolves its static references against: the thread's application, its theme and
// whether high contrast is on.
struct ParseContext {
  std::weak_ptr<winui::Application> application;
  bool withApplication = false;
  winui::ApplicationTheme theme = winui::ApplicationTheme::Light;
  bool highContrast = false;

  static ParseContext current();
  bool sameAs(const ParseContext& other) const;
};

// Parses kept by key for one thread (hold it thread_local), each made again when asked for under
// another context; what was handed out before stays as it was. `make` may throw: then nothing is
// kept.
template <class Key, class T>
class ParsedPerContext {
 public:
  template <class Wanted, class Make>
  std::shared_ptr<T> get(const Wanted& key, Make&& make) {
    const auto context = ParseContext::current();
    auto it = kept_.find(key);
    if (it != kept_.end() && it->second.first.sameAs(context)) return it->second.second;
    std::shared_ptr<T> made = make();
    if (it == kept_.end()) it = kept_.emplace(Key(key), std::pair<ParseContext, std::shared_ptr<T>>{}).first;
    it->second = {context, made};
    return made;
  }

 private:
  std::map<Key, std::pair<ParseContext, std::shared_ptr<T>>, std::less<>> kept_;
};

// A new dictionary of the caller's own that merges the shared one of `name`: what the shared
// one holds is found through it (`find`, not `lookup`, which reads own keys only), and keys the
// caller adds or themes it fills stay its own. For an element's Resources.
std::shared_ptr<winui::ResourceDictionary> loadResourceDictionary(std::u16string_view name);

// Appends the platform's control resources and then the "shared" dictionary to the merged
// dictionaries of the application's resources, so the shared keys win. Once, at start-up,
// before any window or view is built.
void installSharedResources(winui::Application& application);

// Every catalogue name, in catalogue order (tests walk it).
const std::u16string_view* resourceDictionaryNames(std::size_t& count);

}  // namespace murmurquill::winUI
