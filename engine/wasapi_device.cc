// Device backend over WASAPI in shared mode on the default endpoints.
//
// Each stream owns a thread of its own that initialises COM for itself (and
// uninitialises it when it ends), opens the endpoint and then moves samples
// whenever the endpoint signals its event. The engine's threads exchange 16-bit
// PCM in the engine's format with it through a bounded queue; the conversion
// from and to the endpoint's mix format happens on the way.
#include <windows.h>
// Defines the GUIDs of the interfaces below in this unit.
#include <initguid.h>
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <exception>
#include <thread>
#include <vector>

#include "engine/audio_device.h"
#include "engine/com_object.h"
#include "engine/pcm_convert.h"

namespace {

// The endpoint buffer asked for, in 100 ns units: 100 ms.
constexpr REFERENCE_TIME kEndpointBuffer = 100 * 10000;
// An endpoint that signals nothing for this long, or a queue that does not move
// for this long, counts as failed: nothing waits for a device forever.
constexpr DWORD kStallMs = 2000;
// Queue lengths in milliseconds: captured PCM that the engine has not read yet,
// and PCM for playback that the endpoint has not taken yet.
constexpr int32_t kCaptureQueueMs = 2000;
constexpr int32_t kRenderQueueMs = 100;

template <class T>
void ReleaseCom(T** object) {
  if (*object != nullptr) {
    (*object)->Release();
    *object = nullptr;
  }
}

// Watches the system's endpoints for the stream: its own endpoint going away,
// and a new default endpoint of its direction.
class EndpointWatch : public ComObject<IMMNotificationClient, IID_IMMNotificationClient> {
 public:
  EndpointWatch(EDataFlow flow, std::wstring id, HANDLE wake)
      : flow_(flow), id_(std::move(id)), wake_(wake) {}

  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR id, DWORD state) override {
    if (state != DEVICE_STATE_ACTIVE) Lose(id);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR id) override {
    Lose(id);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override {
    if (flow == flow_ && role == eConsole) changed_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override {
    return S_OK;
  }

  bool Lost() const { return lost_; }
  bool TakeChange() { return changed_.exchange(false); }

 private:
  ~EndpointWatch() override = default;

  // The stream thread wakes up to see the loss at once.
  void Lose(LPCWSTR id) {
    if (id == nullptr || id_ != id) return;
    lost_ = true;
    SetEvent(wake_);
  }

  const EDataFlow flow_;
  const std::wstring id_;
  const HANDLE wake_;
  std::atomic<bool> lost_{false};
  std::atomic<bool> changed_{false};
};

// COM on the calling thread for the life of this object, balanced.
class ComApartment {
 public:
  ComApartment() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  HRESULT result() const { return result_; }

 private:
  const HRESULT result_;
};

// The encoding of a mix format; false for one the engine does not convert.
bool EncodingOf(const WAVEFORMATEX* format, PcmEncoding* encoding) {
  WORD tag = format->wFormatTag;
  if (tag == WAVE_FORMAT_EXTENSIBLE && format->cbSize >= 22) {
    // The subformat GUIDs of PCM and float carry the format tag in their first field.
    tag = static_cast<WORD>(reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format)->SubFormat.Data1);
  }
  const WORD bits = format->wBitsPerSample;
  if (tag == WAVE_FORMAT_IEEE_FLOAT && bits == 32) {
    *encoding = PcmEncoding::kFloat32;
  } else if (tag == WAVE_FORMAT_PCM && bits == 16) {
    *encoding = PcmEncoding::kInt16;
  } else if (tag == WAVE_FORMAT_PCM && bits == 24) {
    *encoding = PcmEncoding::kInt24;
  } else if (tag == WAVE_FORMAT_PCM && bits == 32) {
    *encoding = PcmEncoding::kInt32;
  } else {
    return false;
  }
  return format->nChannels > 0 && format->nSamplesPerSec > 0 &&
         format->nBlockAlign == PcmEncodingBytes(*encoding) * format->nChannels;
}

// A fixed-size FIFO of interleaved samples between one thread that pushes and
// one that pops, without a lock: each side only advances its own counter.
class SampleQueue {
 public:
  // Before either side uses the queue.
  void Allocate(size_t capacity) { samples_.assign(capacity, 0); }
  size_t size() const {
    return pushed_.load(std::memory_order_acquire) - popped_.load(std::memory_order_acquire);
  }
  size_t space() const { return samples_.size() - size(); }
  // Appends up to `count` samples; returns how many fit.
  size_t Push(const int16_t* in, size_t count) {
    const size_t at = pushed_.load(std::memory_order_relaxed);
    const size_t n = std::min(count, space());
    for (size_t i = 0; i < n; ++i) samples_[(at + i) % samples_.size()] = in[i];
    pushed_.store(at + n, std::memory_order_release);
    return n;
  }
  // Takes up to `count` samples; returns how many it took.
  size_t Pop(int16_t* out, size_t count) {
    const size_t at = popped_.load(std::memory_order_relaxed);
    const size_t n = std::min(count, size());
    for (size_t i = 0; i < n; ++i) out[i] = samples_[(at + i) % samples_.size()];
    popped_.store(at + n, std::memory_order_release);
    return n;
  }

 private:
  std::vector<int16_t> samples_;
  std::atomic<size_t> pushed_{0};  // Samples ever pushed and popped.
  std::atomic<size_t> popped_{0};
};

// What capture and playback share: the stream thread, the endpoint and the
// queue between the stream thread and the engine's thread.
class WasapiStream {
 public:
  virtual ~WasapiStream() {
    Shutdown();
    if (watch_ != nullptr) watch_->Release();
    if (audio_event_ != nullptr) CloseHandle(audio_event_);
    if (moved_event_ != nullptr) CloseHandle(moved_event_);
    if (stop_event_ != nullptr) CloseHandle(stop_event_);
  }

  // Starts the stream thread and waits until it has opened the default
  // endpoint of `flow` and started it, or failed to.
  HRESULT Launch(EDataFlow flow, int32_t rate, int32_t channels) {
    rate_ = rate;
    channels_ = channels;
    audio_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    stop_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    moved_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (audio_event_ == nullptr || stop_event_ == nullptr || moved_event_ == nullptr) {
      return HRESULT_FROM_WIN32(GetLastError());
    }
    try {
      thread_ = std::thread(&WasapiStream::Main, this, flow);
    } catch (const std::exception&) {
      return E_OUTOFMEMORY;
    }
    std::unique_lock<std::mutex> guard(open_lock_);
    opened_.wait(guard, [this] { return open_done_; });
    return open_result_;
  }

  bool TakeDefaultChange() { return watch_ != nullptr && watch_->TakeChange(); }

 protected:
  // Ends the stream thread; the derived classes call it first in their
  // destructors, as the thread uses their members.
  void Shutdown() {
    if (!thread_.joinable()) return;
    SetEvent(stop_event_);
    thread_.join();
  }

  // Opens the started client's service; called on the stream thread.
  virtual HRESULT OpenService(IAudioClient* client) = 0;
  // Moves samples after the endpoint signalled; called on the stream thread.
  virtual HRESULT Pump() = 0;
  virtual void CloseService() = 0;

  // Marks the stream failed and wakes the engine's thread.
  void Fail() {
    failed_ = true;
    SetEvent(moved_event_);
  }

  // On the engine's thread: waits until `ready` holds, for as long as the queue
  // keeps moving. False when the stream failed or stalled first.
  template <class Ready>
  bool WaitForQueue(Ready ready) {
    for (;;) {
      if (ready()) return true;
      if (failed_) return false;
      // The event stays set when the stream thread set it after the check above.
      if (WaitForSingleObject(moved_event_, kStallMs) != WAIT_OBJECT_0) return false;
    }
  }

  int32_t rate_ = 0;  // The engine's format.
  int32_t channels_ = 0;
  int32_t mix_rate_ = 0;  // The endpoint's format.
  int32_t mix_channels_ = 0;
  PcmEncoding mix_encoding_ = PcmEncoding::kInt16;
  UINT32 buffer_frames_ = 0;

  SampleQueue queue_;
  HANDLE moved_event_ = nullptr;  // Set when the queue moved or the stream failed.
  std::atomic<bool> failed_{false};

 private:
  // Nothing thrown leaves the thread: a failed allocation fails the open or ends the stream.
  void Main(EDataFlow flow) {
    ComApartment com;
    HRESULT hr = com.result();
    IAudioClient* client = nullptr;
    try {
      if (SUCCEEDED(hr)) hr = Open(flow, &client);
      if (SUCCEEDED(hr)) hr = OpenService(client);
    } catch (const std::exception&) {
      hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) hr = client->Start();
    {
      std::lock_guard<std::mutex> guard(open_lock_);
      open_result_ = hr;
      open_done_ = true;
      opened_.notify_all();
    }
    if (SUCCEEDED(hr)) {
      try {
        Run();
      } catch (const std::exception&) {
      }
      client->Stop();
    }
    Fail();  // Nothing moves any more.
    CloseService();
    ReleaseCom(&client);
    if (enumerator_ != nullptr && watch_ != nullptr)
      enumerator_->UnregisterEndpointNotificationCallback(watch_);
    ReleaseCom(&enumerator_);
  }

  HRESULT Open(EDataFlow flow, IAudioClient** client) {
    HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IMMDeviceEnumerator, reinterpret_cast<void**>(&enumerator_));
    if (FAILED(hr)) return hr;
    IMMDevice* device = nullptr;
    hr = enumerator_->GetDefaultAudioEndpoint(flow, eConsole, &device);
    if (FAILED(hr)) return hr;
    if (device == nullptr) return E_NOTFOUND;
    LPWSTR id = nullptr;
    hr = device->GetId(&id);
    if (SUCCEEDED(hr)) {
      watch_ = new EndpointWatch(flow, id, audio_event_);
      CoTaskMemFree(id);
      hr = enumerator_->RegisterEndpointNotificationCallback(watch_);
    }
    if (SUCCEEDED(hr)) {
      hr = device->Activate(IID_IAudioClient, CLSCTX_INPROC_SERVER, nullptr,
                            reinterpret_cast<void**>(client));
    }
    ReleaseCom(&device);
    if (FAILED(hr)) return hr;
    WAVEFORMATEX* mix = nullptr;
    hr = (*client)->GetMixFormat(&mix);
    if (FAILED(hr)) return hr;
    if (!EncodingOf(mix, &mix_encoding_)) hr = AUDCLNT_E_UNSUPPORTED_FORMAT;
    mix_rate_ = static_cast<int32_t>(mix->nSamplesPerSec);
    mix_channels_ = mix->nChannels;
    if (SUCCEEDED(hr)) {
      hr = (*client)->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                 kEndpointBuffer, 0, mix, nullptr);
    }
    CoTaskMemFree(mix);
    if (SUCCEEDED(hr)) hr = (*client)->SetEventHandle(audio_event_);
    if (SUCCEEDED(hr)) hr = (*client)->GetBufferSize(&buffer_frames_);
    return hr;
  }

  void Run() {
    const HANDLE handles[2] = {stop_event_, audio_event_};
    for (;;) {
      const DWORD woken = WaitForMultipleObjects(2, handles, FALSE, kStallMs);
      if (woken == WAIT_OBJECT_0) return;
      if (woken != WAIT_OBJECT_0 + 1 || watch_->Lost() || FAILED(Pump())) return;
    }
  }

  std::thread thread_;
  HANDLE audio_event_ = nullptr;
  HANDLE stop_event_ = nullptr;
  IMMDeviceEnumerator* enumerator_ = nullptr;  // Stream thread only.
  EndpointWatch* watch_ = nullptr;             // Set before the open is reported.
  std::mutex open_lock_;  // The open's result, handed from the stream thread once.
  std::condition_variable opened_;
  bool open_done_ = false;
  HRESULT open_result_ = E_FAIL;
};

class WasapiInput : public AudioInputStream, private WasapiStream {
 public:
  HRESULT Open(int32_t rate, int32_t channels) { return Launch(eCapture, rate, channels); }

  ~WasapiInput() override { Shutdown(); }

  // Waits for the frames the endpoint has delivered; a stream that failed gives
  // what was queued before it failed, then false.
  bool Read(int16_t* samples, size_t frames) override {
    const size_t count = frames * static_cast<size_t>(channels_);
    if (!WaitForQueue([&] { return queue_.size() >= count; })) return false;
    queue_.Pop(samples, count);
    return true;
  }

  bool TakeDefaultDeviceChange() override { return TakeDefaultChange(); }

 private:
  HRESULT OpenService(IAudioClient* client) override {
    converter_.Reset(mix_rate_, mix_channels_, rate_, channels_);
    queue_.Allocate(static_cast<size_t>(rate_) * channels_ * kCaptureQueueMs / 1000);
    return client->GetService(IID_IAudioCaptureClient, reinterpret_cast<void**>(&capture_));
  }

  void CloseService() override { ReleaseCom(&capture_); }

  // Takes every packet the endpoint holds. Samples that find the queue full are
  // dropped: the engine's thread fell behind by the whole queue.
  HRESULT Pump() override {
    UINT32 packet = 0;
    HRESULT hr;
    while (SUCCEEDED(hr = capture_->GetNextPacketSize(&packet)) && packet > 0) {
      BYTE* data = nullptr;
      UINT32 frames = 0;
      DWORD flags = 0;
      hr = capture_->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
      if (FAILED(hr)) return hr;
      decoded_.resize(static_cast<size_t>(frames) * mix_channels_);
      if (flags & AUDCLNT_BUFFERFLAGS_SILENT) {
        std::fill(decoded_.begin(), decoded_.end(), 0);
      } else {
        DecodeToInt16(data, mix_encoding_, decoded_.size(), decoded_.data());
      }
      hr = capture_->ReleaseBuffer(frames);
      if (FAILED(hr)) return hr;
      converted_.clear();
      converter_.Convert(decoded_.data(), frames, &converted_);
      queue_.Push(converted_.data(), converted_.size());
      SetEvent(moved_event_);
    }
    return hr;
  }

  IAudioCaptureClient* capture_ = nullptr;  // Stream thread only, as are the three below.
  PcmStreamConverter converter_;
  std::vector<int16_t> decoded_;
  std::vector<int16_t> converted_;
};

class WasapiOutput : public AudioOutputStream, private WasapiStream {
 public:
  // The converter is set up once the stream thread has read the mix format.
  HRESULT Open(int32_t rate, int32_t channels) {
    const HRESULT hr = Launch(eRender, rate, channels);
    if (SUCCEEDED(hr)) converter_.Reset(rate, channels, mix_rate_, mix_channels_);
    return hr;
  }

  ~WasapiOutput() override { Shutdown(); }

  // Converts the frames to the mix format and queues them, waiting while the
  // queue is full: the endpoint paces playback.
  bool Write(const int16_t* samples, size_t frames) override {
    converted_.clear();
    converter_.Convert(samples, frames, &converted_);
    size_t done = 0;
    while (done < converted_.size()) {
      if (!WaitForQueue([this] { return queue_.space() > 0; }) || failed_) return false;
      done += queue_.Push(converted_.data() + done, converted_.size() - done);
    }
    return true;
  }

  bool TakeDefaultDeviceChange() override { return TakeDefaultChange(); }

 private:
  HRESULT OpenService(IAudioClient* client) override {
    queue_.Allocate(static_cast<size_t>(mix_rate_) * mix_channels_ * kRenderQueueMs / 1000);
    staged_.resize(static_cast<size_t>(buffer_frames_) * mix_channels_);
    HRESULT hr = client->GetService(IID_IAudioRenderClient, reinterpret_cast<void**>(&render_));
    if (FAILED(hr)) return hr;
    client_ = client;
    // The endpoint starts with a buffer of silence, as it would otherwise start
    // with nothing to play.
    BYTE* data = nullptr;
    hr = render_->GetBuffer(buffer_frames_, &data);
    if (SUCCEEDED(hr)) hr = render_->ReleaseBuffer(buffer_frames_, AUDCLNT_BUFFERFLAGS_SILENT);
    return hr;
  }

  void CloseService() override {
    ReleaseCom(&render_);
    client_ = nullptr;
  }

  // Fills the free part of the endpoint buffer from the queue, and with silence
  // past what the queue holds.
  HRESULT Pump() override {
    UINT32 padding = 0;
    HRESULT hr = client_->GetCurrentPadding(&padding);
    if (FAILED(hr)) return hr;
    const UINT32 frames = buffer_frames_ - std::min(padding, buffer_frames_);
    if (frames == 0) return S_OK;
    const size_t count = static_cast<size_t>(frames) * mix_channels_;
    const size_t taken = queue_.Pop(staged_.data(), count);
    SetEvent(moved_event_);
    std::fill(staged_.begin() + taken, staged_.begin() + count, 0);
    BYTE* data = nullptr;
    hr = render_->GetBuffer(frames, &data);
    if (FAILED(hr)) return hr;
    EncodeFromInt16(staged_.data(), count, mix_encoding_, data);
    return render_->ReleaseBuffer(frames, 0);
  }

  IAudioRenderClient* render_ = nullptr;  // Stream thread only, as are the two below.
  IAudioClient* client_ = nullptr;
  std::vector<int16_t> staged_;
  PcmStreamConverter converter_;  // The engine's thread only, as is the buffer below.
  std::vector<int16_t> converted_;
};

}  // namespace

bool AudioDeviceAvailable() { return true; }

// Windows keeps the built-in tone and the null sink unless `device` is asked for.
bool AudioDeviceIsDefault() { return false; }

const char* AudioDeviceBackendName() { return "WASAPI"; }

std::unique_ptr<AudioInputStream> OpenAudioInput(int32_t rate, int32_t channels, size_t,
                                                 HRESULT* error) {
  auto stream = std::make_unique<WasapiInput>();
  *error = stream->Open(rate, channels);
  if (FAILED(*error)) return nullptr;
  return stream;
}

std::unique_ptr<AudioOutputStream> OpenAudioOutput(int32_t rate, int32_t channels, HRESULT* error) {
  auto stream = std::make_unique<WasapiOutput>();
  *error = stream->Open(rate, channels);
  if (FAILED(*error)) return nullptr;
  return stream;
}
