#pragma once
// The control kit's look: named XAML resource dictionaries kept as text and parsed on demand,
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

// Parses the named dictionary on the calling UI thread (a new copy each time).
std::shared_ptr<winui::ResourceDictionary> loadResourceDictionary(std::u16string_view name);

// Appends the platform's control resources and then the "shared" dictionary to the merged
// dictionaries of the application's resources, so the shared keys win. Once, at start-up,
// before any window or view is built.
void installSharedResources(winui::Application& application);

// Every catalogue name, in catalogue order (tests walk it).
const std::u16string_view* resourceDictionaryNames(std::size_t& count);

}  // namespace murmurquill::winUI
