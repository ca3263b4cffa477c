// POSIX: the microphone check counts ALSA's capture devices from its procfs list.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/x_platform.h"

uint32_t XCountAlsaCaptureDevices(const char* pcmListPath) {
  std::FILE* file = pcmListPath ? std::fopen(pcmListPath, "re") : nullptr;
  if (file == nullptr) return 0;
  uint32_t count = 0;
  char* line = nullptr;
  size_t capacity = 0;
  // A device with capture streams ends its line with ": capture <streams>".
  while (getline(&line, &capacity, file) != -1) {
    if (std::strstr(line, ": capture ") != nullptr) ++count;
  }
  std::free(line);
  std::fclose(file);
  return count;
}

XCaptureDeviceStep XCountCaptureDevices(uint32_t* count, int32_t* status) {
  *count = XCountAlsaCaptureDevices("/proc/asound/pcm");
  *status = 0;
  return X_CAPTURE_DEVICES_COUNTED;
}
