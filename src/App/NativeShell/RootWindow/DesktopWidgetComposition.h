#pragma once
// The floating widget as the real program makes it: the native widget view over the signed-in
// runtime's services, with its page served from the widget assets folder.

#include <filesystem>
#include <memory>

namespace murmurquill {

class NativeApplication;
class IDesktopWidgetView;

std::shared_ptr<IDesktopWidgetView> createNativeDesktopWidgetView(NativeApplication& application,
                                                                  const std::filesystem::path& assets,
                                                                  const std::filesystem::path& webViewFolder);

}  // namespace murmurquill
