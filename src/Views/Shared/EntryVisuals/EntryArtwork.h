#pragma once
// The entry illustrations the entry pages share, filled once by the artwork loader. The pages
// only read it; until the loader has finished they show the packaged pictures themselves.
// UI thread only.

#include <memory>

#include "platform/winui/Media.h"

namespace murmurquill::entryVisuals {

struct EntryArtwork {
  bool loaded = false;  // the loader has finished (each picture then either has a source or failed)
  // The decoded sign-in illustration ("Illustrations/Authentication/voice-to-writing-illustration.png").
  std::shared_ptr<platform::winui::ImageSource> signInIllustration;
  bool signInIllustrationFailed = false;
};

}  // namespace murmurquill::entryVisuals
