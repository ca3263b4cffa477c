// Stand-ins for the library operations of the platform layer, built only while
// the layer has no implementation for this system yet, so the loader and its
// tests link. They follow the layer's header: dlopen/dlsym, with the Windows
// last-error codes.
#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/x_platform.h"

namespace {
thread_local uint32_t shim_last_error = 0;

// Full path of this code's module: the unit executable or the shared library it
// is in. dladdr names the main program as it was started, maybe relative.
const char* OwnModulePath() {
  static char path[4096];
  Dl_info info;
  if (!dladdr(reinterpret_cast<void*>(&OwnModulePath), &info) || info.dli_fname == nullptr) return "";
  if (realpath(info.dli_fname, path) == nullptr) return info.dli_fname;
  return path;
}
}  // namespace

uint32_t XGetLastError() { return shim_last_error; }
void XSetLastError(uint32_t code) { shim_last_error = code; }

int XModuleRelativePath(const XWChar* fileName, XWChar* outPath, uint32_t outCapacity) {
  const char* module = OwnModulePath();
  const char* slash = std::strrchr(module, '/');
  uint32_t dir_units = 0;
  XWChar* dir = nullptr;
  if (slash != nullptr) XUtf8ToUtf16(module, static_cast<uint32_t>(slash - module + 1), &dir, &dir_units);
  uint32_t name_units = 0;
  while (fileName[name_units] != 0) ++name_units;
  if (dir_units + name_units + 1 > outCapacity) {
    std::free(dir);
    if (outCapacity > 0) outPath[0] = 0;
    return 0;
  }
  for (uint32_t i = 0; i < dir_units; ++i) outPath[i] = dir[i];
  for (uint32_t i = 0; i <= name_units; ++i) outPath[dir_units + i] = fileName[i];
  std::free(dir);
  return 1;
}

XHandle XLoadLibrary(const XWChar* path) {
  if (path == nullptr) return nullptr;
  uint32_t units = 0;
  while (path[units] != 0) ++units;
  char* utf8 = nullptr;
  uint32_t length = 0;
  XUtf16ToUtf8(path, units, &utf8, &length);
  void* module = dlopen(utf8 ? utf8 : "", RTLD_NOW | RTLD_LOCAL);
  std::free(utf8);
  if (module == nullptr) shim_last_error = X_ERROR_MOD_NOT_FOUND;
  return module;
}

void* XGetProcAddress(XHandle module, const char* name) {
  void* symbol = dlsym(module ? module : RTLD_DEFAULT, name);
  if (symbol == nullptr) shim_last_error = X_ERROR_PROC_NOT_FOUND;
  return symbol;
}

void XFreeLibrary(XHandle* module) {
  if (module == nullptr || *module == nullptr) return;
  dlclose(*module);
  *module = nullptr;
}
