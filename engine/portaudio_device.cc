// Device backend over PortAudio's blocking streams on the default devices.
#include <portaudio.h>

#include <mutex>

#include "engine/audio_device.h"

namespace {

// PortAudio is initialised once per stream and terminated with it; its own
// counter keeps nested initialisations balanced. The lock keeps the calls
// that PortAudio does not make thread-safe apart.
std::mutex& PortAudioLock() {
  // Built on first use and shared by every stream here, so opening one stream and destroying
  // another exclude each other.
  static std::mutex lock;
  return lock;
}

class PortAudioStream {
 public:
  // Undoes however much of Open succeeded. Pa_StopStream lets buffers already queued for output
  // finish playing, so destroying an output can block for that long, with the lock held.
  ~PortAudioStream() {
    std::lock_guard<std::mutex> guard(PortAudioLock());
    if (stream_) {
      Pa_StopStream(stream_);
      Pa_CloseStream(stream_);
    }
    if (initialised_) Pa_Terminate();
  }

  // Call once per object: the flag stands for a single Pa_Initialize, which the destructor
  // balances with a single Pa_Terminate. A failure at any step just returns false and leaves the
  // cleanup to the destructor.
  bool Open(bool input, int32_t rate, int32_t channels, size_t frames_per_buffer) {
    std::lock_guard<std::mutex> guard(PortAudioLock());
    if (Pa_Initialize() != paNoError) return false;
    initialised_ = true;
    const PaDeviceIndex device = input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
    if (device == paNoDevice) return false;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    PaStreamParameters params{};
    params.device = device;
    params.channelCount = channels;
    params.sampleFormat = paInt16;
    params.suggestedLatency = input ? info->defaultLowInputLatency : info->defaultLowOutputLatency;
    // Passing parameters for one side and null for the other makes the stream one-way, and the
    // null callback selects the blocking read and write calls.
    if (Pa_OpenStream(&stream_, input ? &params : nullptr, input ? nullptr : &params, rate,
                      static_cast<unsigned long>(frames_per_buffer), paClipOff, nullptr,
                      nullptr) != paNoError) {
      // Keeps the destructor from stopping and closing a stream that never opened.
      stream_ = nullptr;
      return false;
    }
    return Pa_StartStream(stream_) == paNoError;
  }

  PaStream* stream() const { return stream_; }

 private:
  PaStream* stream_ = nullptr;
  bool initialised_ = false;
};

class PortAudioInput : public AudioInputStream {
 public:
  bool Open(int32_t rate, int32_t channels, size_t frames) {
    return stream_.Open(true, rate, channels, frames);
  }
  // An overflow only lost samples; anything else means the device is gone.
  bool Read(int16_t* samples, size_t frames) override {
    // Blocks until all frames have arrived. `frames` counts one sample per channel, so 480 stereo
    // frames fill 960 values. The lock isn't taken here, so a waiting read doesn't hold up other
    // streams being opened or closed.
    const PaError error =
        Pa_ReadStream(stream_.stream(), samples, static_cast<unsigned long>(frames));
    return error == paNoError || error == paInputOverflowed;
  }

 private:
  PortAudioStream stream_;
};

class PortAudioOutput : public AudioOutputStream {
 public:
  // Zero frames per buffer lets PortAudio choose the buffer size.
  bool Open(int32_t rate, int32_t channels) { return stream_.Open(false, rate, channels, 0); }
  bool Write(const int16_t* samples, size_t frames) override {
    const PaError error =
        Pa_WriteStream(stream_.stream(), samples, static_cast<unsigned long>(frames));
    // An underflow means playback ran dry before this write, which leaves a gap but doesn't stop
    // the stream.
    return error == paNoError || error == paOutputUnderflowed;
  }

 private:
  PortAudioStream stream_;
};

}  // namespace

bool AudioDeviceAvailable() { return true; }

bool AudioDeviceIsDefault() { return true; }

const char* AudioDeviceBackendName() { return "PortAudio"; }

std::unique_ptr<AudioInputStream> OpenAudioInput(int32_t rate, int32_t channels, size_t frames,
                                                 HRESULT* error) {
  auto stream = std::make_unique<PortAudioInput>();
  if (stream->Open(rate, channels, frames)) return stream;
  *error = E_FAIL;
  return nullptr;
}

std::unique_ptr<AudioOutputStream> OpenAudioOutput(int32_t rate, int32_t channels, HRESULT* error) {
  auto stream = std::make_unique<PortAudioOutput>();
  if (stream->Open(rate, channels)) return stream;
  *error = E_FAIL;
  return nullptr;
}
