// Windows: the addon's Node-API and libuv imports are delay-loaded from "node.exe" (see
// cmake/node-windows.cmake), because a host process is rarely named that. The delay-load hook
// hands the helper the host's own executable instead, and registration binds every import at
// once, so a function the host lacks is reported by name instead of failing on first use.
#include "module/host_binding.h"

#include <windows.h>
#include <delayimp.h>

#include <algorithm>
#include <string>
#include <vector>

// The import library's delay-import descriptor, named by the build; the helper that binds
// one import slot of it, from the MinGW runtime.
extern "C" const ImgDelayDescr VOICE_NODE_DELAY_DESCRIPTOR;
extern "C" FARPROC WINAPI __delayLoadHelper2(PCImgDelayDescr descriptor, FARPROC* slot);
// This module's own base address, which the descriptor's addresses are relative to.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace voice {
namespace {

const ImgDelayDescr& kDescriptor = VOICE_NODE_DELAY_DESCRIPTOR;

// The module name the import library gives the imports.
constexpr char kImportModule[] = "node.exe";

// Names the host lacks, collected while BindAllImports runs (once, under its static's guard).
std::vector<std::string>* g_missing = nullptr;

// The import address table: one slot per imported function, ending with an empty slot.
FARPROC* ImportSlots() {
  return reinterpret_cast<FARPROC*>(reinterpret_cast<BYTE*>(&__ImageBase) + kDescriptor.rvaIAT);
}

bool IsImportModule(const DelayLoadInfo* info) { return lstrcmpiA(info->szDll, kImportModule) == 0; }

FARPROC WINAPI NotifyHook(unsigned notify, PDelayLoadInfo info) {
  if (notify != dliNotePreLoadLibrary || !IsImportModule(info)) return nullptr;
  return reinterpret_cast<FARPROC>(GetModuleHandleW(nullptr));
}

// What the import slot of a missing function holds. Registration throws before anything can
// call it; should a call arrive anyway, it fails as a Node-API call does instead of crashing.
INT_PTR WINAPI MissingFunction() { return napi_generic_failure; }

FARPROC WINAPI FailureHook(unsigned notify, PDelayLoadInfo info) {
  if (notify != dliFailGetProc || !IsImportModule(info)) return nullptr;
  if (g_missing != nullptr) {
    g_missing->push_back(info->dlp.fImportByName ? std::string(info->dlp.szProcName)
                                                 : "ordinal " + std::to_string(info->dlp.dwOrdinal));
  }
  return MissingFunction;
}

// Binds every import from the host and returns the names it lacks, sorted and comma-separated,
// or nothing. Binding all at once on the JS thread also means no other thread ever runs the
// delay-load helper.
std::string BindAllImports() {
  std::vector<std::string> missing;
  g_missing = &missing;
  for (FARPROC* slot = ImportSlots(); *slot != nullptr; ++slot) __delayLoadHelper2(&kDescriptor, slot);
  g_missing = nullptr;
  std::sort(missing.begin(), missing.end());
  std::string names;
  for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
  return names;
}

}  // namespace

bool BindToHostProcess(napi_env env) {
  static const std::string missing = BindAllImports();
  if (missing.empty()) return true;
  // The one call made into a host that failed the check; MissingFunction stands in if even
  // this one is absent.
  const std::string message = "This addon needs functions the host process does not export: " + missing;
  napi_throw_error(env, nullptr, message.c_str());
  return false;
}

}  // namespace voice

// The delay-load helper of the MinGW runtime calls these hooks.
PfnDliHook __pfnDliNotifyHook2 = voice::NotifyHook;
PfnDliHook __pfnDliFailureHook2 = voice::FailureHook;
