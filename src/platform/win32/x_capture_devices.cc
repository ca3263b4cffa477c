// Windows: the microphone check counts the active capture endpoints of the MMDevice API.
#include <windows.h>
// Defines the enumerator's GUIDs in this unit only.
#include <initguid.h>
#include <mmdeviceapi.h>

#include "platform/x_platform.h"

namespace {

template <class T>
void ReleaseCom(T** object) {
  if (*object != nullptr) {
    (*object)->Release();
    *object = nullptr;
  }
}

// The enumeration itself, on a thread where COM is usable.
XCaptureDeviceStep CountEndpoints(uint32_t* count, int32_t* status) {
  IMMDeviceEnumerator* enumerator = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IMMDeviceEnumerator, reinterpret_cast<void**>(&enumerator));
  if (FAILED(hr) || enumerator == nullptr) {
    *status = hr;
    return X_CAPTURE_DEVICES_ENUMERATOR_FAILED;
  }
  IMMDeviceCollection* collection = nullptr;
  hr = enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, &collection);
  if (FAILED(hr) || collection == nullptr) {
    *status = hr;
    ReleaseCom(&enumerator);
    return X_CAPTURE_DEVICES_ENUMERATE_FAILED;
  }
  UINT devices = 0;
  if (SUCCEEDED(collection->GetCount(&devices))) *count = devices;
  ReleaseCom(&collection);
  ReleaseCom(&enumerator);
  return X_CAPTURE_DEVICES_COUNTED;
}

}  // namespace

XCaptureDeviceStep XCountCaptureDevices(uint32_t* count, int32_t* status) {
  *count = 0;
  *status = 0;
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // A thread already in another apartment keeps it; COM is usable there all the same.
  if (FAILED(init) && init != RPC_E_CHANGED_MODE) {
    *status = init;
    return X_CAPTURE_DEVICES_INIT_FAILED;
  }
  const XCaptureDeviceStep step = CountEndpoints(count, status);
  // Leave the thread in the apartment it had: each successful initialisation is undone.
  if (SUCCEEDED(init)) CoUninitialize();
  return step;
}
