// Device backend of builds without one: there are no devices.
#include "engine/audio_device.h"

bool AudioDeviceAvailable() { return false; }

bool AudioDeviceIsDefault() { return false; }

const char* AudioDeviceBackendName() { return "none"; }

std::unique_ptr<AudioInputStream> OpenAudioInput(int32_t, int32_t, size_t, HRESULT* error) {
  *error = E_FAIL;
  return nullptr;
}

std::unique_ptr<AudioOutputStream> OpenAudioOutput(int32_t, int32_t, HRESULT* error) {
  *error = E_FAIL;
  return nullptr;
}
