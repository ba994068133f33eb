#pragma once
// The capture format record lives with the audio platform layer; these names keep the capture
// code's spelling.

#include "platform/audio/AudioWaveFormat.h"

namespace murmurquill {

namespace waveFormatTag = platform::audio::waveFormatTag;
using platform::audio::waveFormatExtensionSize;
using platform::audio::WaveSubFormat;
using platform::audio::waveSubFormatPcm;
using platform::audio::waveSubFormatIeeeFloat;
using platform::audio::WaveFormat;

}  // namespace murmurquill
