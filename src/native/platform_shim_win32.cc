// Stand-ins for the library operations of the platform layer, built only while
// the layer has no Windows implementation yet, so the loader and its tests link.
// They are the Windows calls the layer's header names.
#include <windows.h>

#include <cwchar>

#include "platform/x_platform.h"

uint32_t XGetLastError() { return GetLastError(); }
void XSetLastError(uint32_t code) { SetLastError(code); }

int XModuleRelativePath(const XWChar* fileName, XWChar* outPath, uint32_t outCapacity) {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&XModuleRelativePath), &self);
  wchar_t module[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(self, module, MAX_PATH);
  size_t dir_units = length;
  while (dir_units > 0 && module[dir_units - 1] != L'\\') --dir_units;
  const size_t name_units = std::wcslen(fileName);
  if (dir_units + name_units + 1 > outCapacity) {
    if (outCapacity > 0) outPath[0] = 0;
    return 0;
  }
  std::wmemcpy(outPath, module, dir_units);
  std::wmemcpy(outPath + dir_units, fileName, name_units + 1);
  return 1;
}

XHandle XLoadLibrary(const XWChar* path) { return LoadLibraryW(path); }

void* XGetProcAddress(XHandle module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void XFreeLibrary(XHandle* module) {
  if (module == nullptr || *module == nullptr) return;
  FreeLibrary(static_cast<HMODULE>(*module));
  *module = nullptr;
}
