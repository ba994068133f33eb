#pragma once
// The playback side of the device model, shared by the audio system (which drives its clock)
// and the playback calls. Internal to platform/audio.

#include <chrono>
#include <functional>
#include <memory>

#include "platform/audio/AudioPlayback.h"

namespace murmurquill::platform::audio {

class PlaybackModel;
std::shared_ptr<PlaybackModel> makePlaybackModel();
// Consumes `elapsed` of every started voice's buffers; called outside the audio system's lock.
void advancePlaybackModel(PlaybackModel& model, std::chrono::nanoseconds elapsed);
ScriptedAudioPlayback& playbackControl(PlaybackModel& model);
// Called under the model's lock whenever a started voice has buffers to play (an empty function
// removes it): wakes a parked real-time clock.
void setPlaybackWake(PlaybackModel& model, std::function<void()> wake);
// The playback model of the process's audio system (AudioDevices.cpp).
std::shared_ptr<PlaybackModel> currentPlaybackModel();

}  // namespace murmurquill::platform::audio
