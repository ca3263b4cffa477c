// Windows: the addon's imports from "node.exe" are delay-loaded (see cmake/node-windows.cmake),
// because a host process is rarely named that. The delay-load hook hands the helper the host's
// libnode.dll when the process has one, else its own executable, and every import is bound at once,
// so a function the host lacks is reported by name instead of failing on first use.
#include "platform/x_platform.h"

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

bool IsImportModule(const DelayLoadInfo* info) {
  return lstrcmpiA(info->szDll, kImportModule) == 0;
}

// A host built as an executable with Node.js in libnode.dll exports Node-API from that
// library; every other host exports it from its executable.
FARPROC WINAPI NotifyHook(unsigned notify, PDelayLoadInfo info) {
  if (notify != dliNotePreLoadLibrary || !IsImportModule(info)) return nullptr;
  HMODULE host = GetModuleHandleW(L"libnode.dll");
  if (host == nullptr) host = GetModuleHandleW(nullptr);
  return reinterpret_cast<FARPROC>(host);
}

// What the import slot of a missing function holds. The caller is told of it before anything
// can call it; should a call arrive anyway, it fails instead of crashing.
INT_PTR g_missing_result = 0;
INT_PTR WINAPI MissingFunction() { return g_missing_result; }

FARPROC WINAPI FailureHook(unsigned notify, PDelayLoadInfo info) {
  if (notify != dliFailGetProc || !IsImportModule(info)) return nullptr;
  if (g_missing != nullptr) {
    g_missing->push_back(info->dlp.fImportByName
                             ? std::string(info->dlp.szProcName)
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
  for (FARPROC* slot = ImportSlots(); *slot != nullptr; ++slot)
    __delayLoadHelper2(&kDescriptor, slot);
  g_missing = nullptr;
  std::sort(missing.begin(), missing.end());
  std::string names;
  for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
  return names;
}

}  // namespace

const char* XBindHostImports(intptr_t missing_result) {
  static const std::string missing = [missing_result] {
    g_missing_result = missing_result;
    return BindAllImports();
  }();
  return missing.c_str();
}

// The delay-load helper of the MinGW runtime calls these hooks.
PfnDliHook __pfnDliNotifyHook2 = NotifyHook;
PfnDliHook __pfnDliFailureHook2 = FailureHook;
