// Opens files by UTF-8 path on every platform.
#ifndef VOICE_ENGINE_FILE_UTF8_H_
#define VOICE_ENGINE_FILE_UTF8_H_

#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

// Like fopen, with `path` in UTF-8; Windows needs the wide-character form for
// anything outside the ANSI code page.
inline std::FILE* OpenFileUtf8(const std::string& path /* I */, const char* mode /* I */) {
#if defined(_WIN32)
  auto widen = [](const std::string& text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(n > 0 ? n : 1, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], n);
    return wide;
  };
  return _wfopen(widen(path).c_str(), widen(mode).c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

#endif  // VOICE_ENGINE_FILE_UTF8_H_
