#pragma once
// The capture format record lives with the audio platform layer; these names keep the capture
// code's spelling.

#include "platform/audio/AudioWaveFormat.h"

namespace murmurquill {

namespace waveFormatTag = platform::waveFormatTag;
using platform::waveFormatExtensionSize;
using platform::WaveSubFormat;
using platform::waveSubFormatPcm;
using platform::waveSubFormatIeeeFloat;
using platform::WaveFormat;

}  // namespace murmurquill
