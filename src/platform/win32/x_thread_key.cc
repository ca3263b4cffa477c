// Win32: thread keys over fiber-local storage, whose callback runs when a thread ends, each
// pinning the module that holds its destructor.
#include <windows.h>

#include <cstdint>

#include "platform/x_platform.h"

namespace {

// Index 0 is a valid slot, so a handle is the index plus one.
DWORD IndexOf(XHandle key) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(key) - 1); }

}  // namespace

XHandle XThreadKeyCreate(XThreadKeyDestructor destructor) {
  if (destructor != nullptr) {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(destructor), &module);
  }
  // x64 has one calling convention, so the destructor serves as the callback as it is.
  const DWORD index = FlsAlloc(reinterpret_cast<PFLS_CALLBACK_FUNCTION>(destructor));
  if (index == FLS_OUT_OF_INDEXES) return nullptr;
  return reinterpret_cast<XHandle>(static_cast<uintptr_t>(index) + 1);
}

void* XThreadKeyGet(XHandle key) { return key != nullptr ? FlsGetValue(IndexOf(key)) : nullptr; }

int XThreadKeySet(XHandle key, void* value) {
  return key != nullptr && FlsSetValue(IndexOf(key), value) ? 1 : 0;
}
