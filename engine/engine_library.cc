// The engine library's export and its class factory.
#include <atomic>
#include <cstdio>

#include "engine/audio_device.h"
#include "engine/com_object.h"
#include "engine/engine_capture.h"
#include "engine/engine_render.h"
#include "platform/x_platform.h"

namespace {

class EngineFactory : public ComObject<IClassFactory, kIidClassFactory> {
 public:
  HRESULT ENGINE_CALL CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    if (!EngineGuidEqual(riid, kIidEngineCapture) && !EngineGuidEqual(riid, kIidEngineRender)) {
      return E_NOINTERFACE;
    }
    return NoThrow([&] {
      if (EngineGuidEqual(riid, kIidEngineCapture)) {
        *object = CreateEngineCapture();
      } else {
        *object = CreateEngineRender();
      }
      return *object ? S_OK : E_OUTOFMEMORY;
    });
  }
  HRESULT ENGINE_CALL LockServer(BOOL) override { return S_OK; }
};

// One line on standard error for each load of this library, at its first class factory: it
// tells a log of the reference engine from one of the closed engine, which prints none. It
// does not start with the addon's log prefix, so it never passes for one of its records. It
// names the device backend, so a log shows whether `device` can reach real devices.
void AnnounceReferenceEngine() {
  static std::atomic<bool> announced{false};
  if (announced.exchange(true)) return;
  char line[128];
  std::snprintf(line, sizeof line,
                "Veltrane reference engine of voice-native-addon (device backend: %s)\n",
                AudioDeviceBackendName());
  XWriteStandardErrorText(line);
}

}  // namespace

ENGINE_EXPORT HRESULT ENGINE_CALL DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!EngineGuidEqual(clsid, kClsidEngine)) return CLASS_E_CLASSNOTAVAILABLE;
  if (!EngineGuidEqual(riid, kIidClassFactory) && !EngineGuidEqual(riid, kIidUnknown)) {
    return E_NOINTERFACE;
  }
  AnnounceReferenceEngine();
  return NoThrow([&] {
    *object = static_cast<IClassFactory*>(new EngineFactory());
    return S_OK;
  });
}
