// The COM-style contract between the addon and the engine library.
//
// Both the addon and every engine library compile against this one header, so
// the slot order of each interface below is part of the binary contract: never
// reorder, insert or remove a virtual operation. Slots the addon never calls are
// kept as placeholders so the later slots stay where the engine expects them.
//
// On Windows the base interface, the class factory, GUID and HRESULT are the
// system's own COM types. On POSIX the header defines look-alikes with the same
// layout, so engine and addon code reads the same on both.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <unknwn.h>

#define ENGINE_CALL STDMETHODCALLTYPE
#define ENGINE_EXPORT extern "C" __declspec(dllexport)

#else  // POSIX

typedef int32_t HRESULT;
typedef uint32_t ULONG;
typedef int32_t BOOL;

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
typedef const GUID& REFIID;
typedef const GUID& REFCLSID;

#define ENGINE_CALL
#define ENGINE_EXPORT extern "C" __attribute__((visibility("default")))

#define S_OK ((HRESULT)0x00000000)
#define S_FALSE ((HRESULT)0x00000001)
#define E_UNEXPECTED ((HRESULT)0x8000FFFF)
#define E_NOTIMPL ((HRESULT)0x80004001)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define E_INVALIDARG ((HRESULT)0x80070057)
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_POINTER ((HRESULT)0x80004003)
#define E_HANDLE ((HRESULT)0x80070006)
#define E_ABORT ((HRESULT)0x80004004)
#define E_FAIL ((HRESULT)0x80004005)
#define E_ACCESSDENIED ((HRESULT)0x80070005)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111)

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

// Slots 0 to 2 of every engine interface.
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid /* I */, void** object /* O */) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};

// The class factory handed out by DllGetClassObject.
struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer /* I */, REFIID riid /* I */,
                                 void** object /* O */) = 0;
  virtual HRESULT LockServer(BOOL lock /* I */) = 0;
};

#endif  // _WIN32

// Compares two GUIDs byte for byte; the same on both platforms.
inline bool EngineGuidEqual(REFIID a /* I */, REFIID b /* I */) {
  return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// {00000000-0000-0000-C000-000000000046}
inline constexpr GUID kIidUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00000001-0000-0000-C000-000000000046}
inline constexpr GUID kIidClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {21536DB4-E3D1-4D7A-95D1-D52D2CFE053E}: the engine's one class.
inline constexpr GUID kClsidEngine = {
    0x21536DB4, 0xE3D1, 0x4D7A, {0x95, 0xD1, 0xD5, 0x2D, 0x2C, 0xFE, 0x05, 0x3E}};
// {24D778AE-7CD2-4B27-AA22-597A1BA5B333}: IEngineCapture.
inline constexpr GUID kIidEngineCapture = {
    0x24D778AE, 0x7CD2, 0x4B27, {0xAA, 0x22, 0x59, 0x7A, 0x1B, 0xA5, 0xB3, 0x33}};
// {1C007D23-788B-46D6-AF9F-3592535DE314}: IEngineRender.
inline constexpr GUID kIidEngineRender = {
    0x1C007D23, 0x788B, 0x46D6, {0xAF, 0x9F, 0x35, 0x92, 0x53, 0x5D, 0xE3, 0x14}};

// File types understood by SetOutPutFile and InitFromFile.
enum EngineFileType : int32_t {
  kEngineFileWav = 1,
  kEngineFileSilk = 2,
};

// Receiver of captured PCM and device events; implemented by the addon.
// Exactly two operations and no destructor: the engine never deletes it.
struct IAudioCaptureCallBack {
  // Slot 0: `data` holds 16-bit PCM at the format set by SetOutputFormat.
  virtual void AudioCaptureData(const uint8_t* data /* I */, uint32_t size /* I */,
                                int64_t a /* I */, int32_t b /* I */) = 0;
  // Slot 1.
  virtual void AudioDeviceEvent(int32_t event /* I */, int32_t is_input /* I */) = 0;
};

// Receiver of render events; implemented by the addon.
struct IAudioRenderCallBack {
  // Slot 0.
  virtual void OnRenderEvent(uint32_t value /* I */) = 0;
  // Slot 1: playback reached the end of the file.
  virtual void OnPlayEnd() = 0;
};

// The engine's capture object.
struct IEngineCapture : IUnknown {
  virtual HRESULT Init(int32_t is_input /* I */) = 0;                                          // 3
  virtual HRESULT Start() = 0;                                                                 // 4
  virtual HRESULT Stop() = 0;                                                                  // 5
  virtual HRESULT Reserved6() = 0;                                                             // 6
  virtual HRESULT SetOutputFormat(int32_t sample_rate /* I */, int32_t channels /* I */) = 0;  // 7
  // Our engines keep one receiver per capture object: both of these set it and
  // null clears it. Once either returns, the receiver it replaced is not called.
  virtual HRESULT AttachCallBack(IAudioCaptureCallBack* receiver /* I */) = 0;  // 8
  virtual HRESULT SetCallBack(IAudioCaptureCallBack* receiver /* I */) = 0;     // 9
  // An empty path clears a file set before: the next recording writes none.
  virtual HRESULT SetOutPutFile(const char* utf8_path /* I */,
                                int32_t file_type /* I */) = 0;  // 10
  virtual HRESULT Reserved11() = 0;                              // 11
  // The buffer stays owned by the engine; callers copy it at once.
  virtual HRESULT GetWaveBuffer(uint8_t** buffer /* O */, uint32_t* length /* O */) = 0;  // 12
};

// The engine's render object.
struct IEngineRender : IUnknown {
  virtual HRESULT Reserved3() = 0;                                                             // 3
  virtual HRESULT InitFromFile(const char* utf8_path /* I */, int32_t file_type /* I */) = 0;  // 4
  virtual HRESULT Start() = 0;                                                                 // 5
  virtual HRESULT Stop() = 0;                                                                  // 6
  virtual HRESULT Reserved7() = 0;                                                             // 7
  virtual HRESULT SetCallBack(IAudioRenderCallBack* receiver /* I */) = 0;                     // 8
  virtual HRESULT SetVolume(float volume /* I */) = 0;                                         // 9
  virtual HRESULT GetDuration(int32_t* duration_ms /* O */) = 0;                               // 10
  virtual HRESULT GetCurrentPosition(int32_t* position_ms /* O */) = 0;                        // 11
  virtual HRESULT SetCurrentPosition(int32_t position_ms /* I */) = 0;                         // 12
  virtual HRESULT Pause() = 0;                                                                 // 13
};

// The one export of an engine library.
using DllGetClassObjectFn = HRESULT(ENGINE_CALL*)(REFCLSID clsid /* I */, REFIID riid /* I */,
                                                  void** object /* O */);
