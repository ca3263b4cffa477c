// Paths and the addon's entry for the Windows host units.
#pragma once

#include <node_api.h>
#include <windows.h>

#include <string>

// The folder of the unit executable, without a trailing backslash.
inline std::wstring ExecutableFolder() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::wstring exe(path, n);
  return exe.substr(0, exe.rfind(L'\\'));
}

// Loads voice_addon.node from the working directory (the build folder) and returns its
// registration function, or null.
inline napi_addon_register_func LoadAddonEntry() {
  wchar_t dir[MAX_PATH];
  const DWORD length = GetCurrentDirectoryW(MAX_PATH, dir);
  HMODULE addon = LoadLibraryW((std::wstring(dir, length) + L"\\voice_addon.node").c_str());
  if (addon == nullptr) return nullptr;
  return reinterpret_cast<napi_addon_register_func>(
      reinterpret_cast<void*>(GetProcAddress(addon, "napi_register_module_v1")));
}
