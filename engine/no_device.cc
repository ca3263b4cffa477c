// Device backend of builds without one: there are no devices.
#include "engine/audio_device.h"

bool AudioDeviceAvailable() { return false; }

std::unique_ptr<AudioInputStream> OpenAudioInput(int32_t, int32_t, size_t) { return nullptr; }

std::unique_ptr<AudioOutputStream> OpenAudioOutput(int32_t, int32_t) { return nullptr; }
