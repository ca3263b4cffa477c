#include "native/error_text.h"

#include <cstdio>

#include "platform/x_platform.h"

namespace voice {

namespace {

struct HResultEntry {
  uint32_t code;
  const char* name;
};

constexpr HResultEntry kHResultNames[] = {
    {0x00000000u, "S_OK"},          {0x00000001u, "S_FALSE"},       {0x8000FFFFu, "E_UNEXPECTED"},
    {0x80004001u, "E_NOTIMPL"},     {0x8007000Eu, "E_OUTOFMEMORY"}, {0x80070057u, "E_INVALIDARG"},
    {0x80004002u, "E_NOINTERFACE"}, {0x80004003u, "E_POINTER"},     {0x80070006u, "E_HANDLE"},
    {0x80004004u, "E_ABORT"},       {0x80004005u, "E_FAIL"},        {0x80070005u, "E_ACCESSDENIED"},
};

constexpr size_t kLastErrorTextSize = 256;
thread_local char last_error_text[kLastErrorTextSize];

}  // namespace

const char* HResultName(int32_t hr) {
  const uint32_t code = static_cast<uint32_t>(hr);
  for (const HResultEntry& entry : kHResultNames) {
    if (entry.code == code) return entry.name;
  }
  return "UNKNOWN";
}

const char* LastErrorText() {
  // Read the code once, before anything else can change it.
  const unsigned long code = XGetLastError();
  const int length = std::snprintf(last_error_text, kLastErrorTextSize,
                                   "GetLastError()=%lu (0x%08lX)", code, code);
  // The dynamic loader's own message, where it keeps one, says which file or symbol failed
  // and why.
  const char* loader_message = XLoaderMessage();
  if (loader_message != nullptr && length > 0 && static_cast<size_t>(length) < kLastErrorTextSize) {
    std::snprintf(last_error_text + length, kLastErrorTextSize - length, ", dlerror: %s",
                  loader_message);
  }
  return last_error_text;
}

}  // namespace voice
