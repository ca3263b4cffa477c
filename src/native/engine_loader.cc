/*
 * Brings up the engine library in stages: load the module, resolve its class-object export, obtain
 * a class factory, then create a capture object from that factory. A stage that fails logs and
 * returns false without undoing earlier ones, so the caller still owns the module handle and
 * factory and passes both to ReleaseEngineFactory, even after a partial load.
 */
#include "native/engine_loader.h"

#include <cstdlib>

#include "native/error_text.h"
#include "logging/audio_log.h"

namespace voice {

namespace {

// The path as UTF-8 for log lines; `text` must be freed by the caller.
char* PathText(const XWChar* path) {
  uint32_t units = 0;
  while (path[units] != 0) ++units;
  // Stays null when the conversion yields nothing; the caller must check before printing it with
  // %s.
  char* text = nullptr;
  uint32_t length = 0;
  XUtf16ToUtf8(path, units, &text, &length);
  return text;
}

}  // namespace

bool LoadEngineFactory(const char* tag, XHandle* module, IClassFactory** factory) {
  // Zero-filled, so a failed path query leaves an empty string.
  XWChar path[X_MODULE_PATH_UNITS] = {};
  XModuleRelativePath(XW(ENGINE_LIBRARY_FILE), path, X_MODULE_PATH_UNITS);
  return LoadEngineFactoryFrom(tag, path, module, factory);
}

bool LoadEngineFactoryFrom(const char* tag, const XWChar* path, XHandle* module,
                           IClassFactory** factory) {
  AudioLogPrint(AUDIO_LOG_DEBUG, tag, "构造函数: 开始加载 Veltrane 动态库");
  *module = XLoadLibrary(path);
  if (*module == nullptr) {
    // Read the reason first: converting the path may change the last error.
    const char* reason = LastErrorText();
    char* path_text = PathText(path);
    AudioLogPrint(AUDIO_LOG_ERROR, tag, "加载动态库失败, path=%s, reason: %s",
                  path_text ? path_text : "", reason);
    std::free(path_text);
    return false;
  }
  auto get_class_object =
      reinterpret_cast<DllGetClassObjectFn>(XGetProcAddress(*module, "DllGetClassObject"));
  if (get_class_object == nullptr) {
    AudioLogPrint(AUDIO_LOG_ERROR, tag, "获取 DllGetClassObject 函数地址失败, reason: %s",
                  LastErrorText());
    // The library stays loaded here, with its handle already in *module for the caller to release.
    return false;
  }
  void* object = nullptr;
  const HRESULT hr = get_class_object(kClsidEngine, kIidClassFactory, &object);
  // FAILED tests only for negative codes: S_FALSE (0x00000001) passes it, so the pointer needs its
  // own check.
  if (FAILED(hr) || object == nullptr) {
    AudioLogPrint(AUDIO_LOG_ERROR, tag, "DllGetClassObject 失败, hr=0x%08X (%s)",
                  static_cast<unsigned>(hr), HResultName(hr));
    return false;
  }
  *factory = static_cast<IClassFactory*>(object);
  return true;
}

bool CreateEngineCapture(const char* tag, IClassFactory* factory, IEngineCapture** capture) {
  // Returns without a log line, since a failed load has already written its own.
  if (factory == nullptr) return false;
  void* object = nullptr;
  // The null first argument means the object is not aggregated into an outer one.
  const HRESULT hr = factory->CreateInstance(nullptr, kIidEngineCapture, &object);
  if (FAILED(hr) || object == nullptr) {
    AudioLogPrint(AUDIO_LOG_ERROR, tag, "CreateInstance 失败, hr=0x%08X (%s)",
                  static_cast<unsigned>(hr), HResultName(hr));
    return false;
  }
  *capture = static_cast<IEngineCapture*>(object);
  AudioLogPrint(AUDIO_LOG_INFO, tag, "构造完成, capture_=%p", object);
  return true;
}

void ReleaseEngineFactory(XHandle* module, IClassFactory** factory) {
  // The factory's code lives in the library, so its Release must run before the unload below.
  if (*factory != nullptr) {
    (*factory)->Release();
    *factory = nullptr;
  }
  XFreeLibrary(module);
}

}  // namespace voice
