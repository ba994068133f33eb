#pragma once
// The control kit's look: named XAML resource dictionaries kept as text, each parsed once when
// first used and shared by every element that uses it (hundreds of rows' buttons hold one),
// each with the theme dictionaries "Light", "Default" (dark) and "HighContrast" over the same
// keys, and the install of the application palette ("shared").

#include <memory>
#include <string_view>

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
