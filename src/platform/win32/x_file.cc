// Win32: files by UTF-8 path through the wide-character calls, so that names outside the ANSI
// code page work, in the extended-length form where a path reaches MAX_PATH, opened with
// CreateFileW on handles that child processes do not inherit and handed to the runtime as
// descriptors.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/common/x_file_path.h"
#include "platform/common/x_internal.h"
#include "platform/win32/x_path_form.h"

using voice::XFileText;

namespace {

// The full form of a path as the system makes it (backslashes, "." and ".." resolved).
int SystemFullPath(const XWChar* path, XStringW* full) {
  const DWORD size = GetFullPathNameW(path, 0, nullptr, nullptr);
  if (size == 0) return 0;
  // The full path of a relative one can change size when another thread changes the current
  // folder in between: a second answer that does not fit counts as none.
  if (XStringWResize(full, size - 1) != size - 1 || full->data == nullptr) return 0;
  const DWORD length = GetFullPathNameW(path, size, full->data, nullptr);
  if (length == 0 || length >= size) {
    XStringWFree(full);
    return 0;
  }
  full->length = length;
  full->data[length] = 0;
  return 1;
}

}  // namespace

int XSystemPathForm(const XWChar* path, XStringW* out) {
  return XLongPathForm(SystemFullPath, path, out);
}

namespace {

// A UTF-8 path in the UTF-16 form that Win32 file calls take, the extended-length one where
// the path reaches MAX_PATH, held for the length of one call.
class WidePath {
 public:
  explicit WidePath(const char* utf8) : text_(utf8) {
    if (!text_.Usable()) return;
    if (!XSystemPathForm(text_.data(), &form_)) errno = ENOMEM;
  }
  ~WidePath() { XStringWFree(&form_); }
  WidePath(const WidePath&) = delete;
  WidePath& operator=(const WidePath&) = delete;

  // False with errno set when the path names no file or cannot be converted.
  bool Usable() const { return form_.data != nullptr; }
  const wchar_t* data() const { return form_.data; }

 private:
  XFileText text_;
  XStringW form_ = {};
};

// How an fopen mode opens a file: r, w or a, then + and b or t in any order (other letters
// are left to the runtime's defaults).
struct OpenMode {
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  bool truncate = false;   // emptied once the open file has passed the checks
  int runtime_flags = 0;   // for _open_osfhandle: _O_APPEND, _O_TEXT
  wchar_t stream[8] = {};  // for _wfdopen
};

// False for a mode that starts with any other letter.
bool ParseOpenMode(const char* mode, OpenMode* open) {
  switch (mode[0]) {
    case 'r':
      break;
    case 'w':
      open->access = GENERIC_WRITE;
      open->disposition = OPEN_ALWAYS;
      open->truncate = true;
      break;
    case 'a':
      open->access = GENERIC_WRITE;
      open->disposition = OPEN_ALWAYS;
      open->runtime_flags = _O_APPEND;
      break;
    default:
      return false;
  }
  bool update = false;
  int translation = 0;
  for (const char* c = mode + 1; *c != 0; ++c) {
    if (*c == '+') update = true;
    if (*c == 'b') translation = _O_BINARY;
    if (*c == 't') translation = _O_TEXT;
  }
  if (update) open->access = GENERIC_READ | GENERIC_WRITE;
  // Without b or t the runtime's default translation applies, as _wopen would take it.
  if (translation == _O_TEXT || (translation == 0 && (_fmode & _O_BINARY) == 0)) {
    open->runtime_flags |= _O_TEXT;
  }
  int n = 0;
  open->stream[n++] = static_cast<wchar_t>(mode[0]);
  if (update) open->stream[n++] = L'+';
  if (translation == _O_BINARY) open->stream[n++] = L'b';
  if (translation == _O_TEXT) open->stream[n++] = L't';
  open->stream[n] = 0;
  return true;
}

// The seconds since 1970 of a file time.
time_t UnixTime(const FILETIME& time) {
  const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  constexpr uint64_t kTicksTo1970 = 116444736000000000ULL;
  return ticks < kTicksTo1970 ? 0 : static_cast<time_t>((ticks - kTicksTo1970) / 10000000ULL);
}

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    default:
      return ENOENT;
  }
}

// 0 when the open handle is one to use: a disk file (not a device such as NUL or CON, nor a
// pipe) and, when it is written, no reparse point. Else the errno to fail with.
int Refusal(HANDLE handle, bool writing) {
  if (GetFileType(handle) != FILE_TYPE_DISK) return EINVAL;
  if (!writing) return 0;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return ErrnoOf(GetLastError());
  return (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EINVAL : 0;
}

// Opens a regular file as a runtime descriptor that children do not inherit, with the
// runtime's sharing (read and write, no delete). A file to be written is opened with
// FILE_FLAG_OPEN_REPARSE_POINT, so that a symbolic link that is the last part of the path is
// opened itself, not its target, and refused; the checks look at the open handle, so nothing
// planted under the name between a check and the open is followed. A file is emptied only
// after it has passed them. Returns the descriptor, or -1 with errno set.
int OpenRegular(const wchar_t* path, const OpenMode& mode) {
  const bool writing = (mode.access & GENERIC_WRITE) != 0;
  SECURITY_ATTRIBUTES not_inherited = {sizeof not_inherited, nullptr, FALSE};
  HANDLE handle = CreateFileW(
      path, mode.access, FILE_SHARE_READ | FILE_SHARE_WRITE, &not_inherited, mode.disposition,
      FILE_ATTRIBUTE_NORMAL | (writing ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = ErrnoOf(GetLastError());
    return -1;
  }
  int err = Refusal(handle, writing);
  if (err == 0 && mode.truncate && !SetEndOfFile(handle)) err = ErrnoOf(GetLastError());
  if (err == 0) {
    errno = 0;
    const int fd =
        _open_osfhandle(reinterpret_cast<intptr_t>(handle), mode.runtime_flags | _O_NOINHERIT);
    if (fd >= 0) return fd;
    err = errno != 0 ? errno : EMFILE;
  }
  CloseHandle(handle);
  errno = err;
  return -1;
}

}  // namespace

FILE* OpenFileUtf8(const char* path, const char* mode) {
  XFileText checked_mode(mode);
  WidePath wide_path(path);
  if (!checked_mode.Usable() || !wide_path.Usable()) return nullptr;
  OpenMode open;
  if (!ParseOpenMode(mode, &open)) {
    errno = EINVAL;
    return nullptr;
  }
  const int file = OpenRegular(wide_path.data(), open);
  if (file < 0) return nullptr;
  FILE* stream = _wfdopen(file, open.stream);
  if (stream == nullptr) {
    const int err = errno;
    _close(file);
    errno = err;
  }
  return stream;
}

// The attributes of the path, not the runtime's _wstat, which refuses the "?" of the
// extended-length form. The record holds what _wstat fills in for a local file.
int StatFileUtf8(const char* path, XFileStat* record) {
  WidePath wide_path(path);
  if (!wide_path.Usable()) return -1;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide_path.data(), GetFileExInfoStandard, &data)) {
    errno = ErrnoOf(GetLastError());
    return -1;
  }
  *record = XFileStat();
  const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  unsigned mode = folder ? (_S_IFDIR | _S_IEXEC) : _S_IFREG;
  mode |= _S_IREAD;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0) mode |= _S_IWRITE;
  // The owner's bits repeated for the group and the others, as the runtime does.
  mode |= (mode & 0700) >> 3 | (mode & 0700) >> 6;
  record->st_mode = static_cast<unsigned short>(mode);
  record->st_nlink = 1;
  const uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  record->st_size = size > LONG_MAX ? LONG_MAX : static_cast<_off_t>(size);
  record->st_atime = UnixTime(data.ftLastAccessTime);
  record->st_mtime = UnixTime(data.ftLastWriteTime);
  record->st_ctime = UnixTime(data.ftCreationTime);
  return 0;
}

int RemoveFileUtf8(const char* path) {
  WidePath wide_path(path);
  if (!wide_path.Usable()) return -1;
  return _wremove(wide_path.data());
}

int XFileCreateUtf8(const char* path) {
  WidePath wide_path(path);
  if (!wide_path.Usable()) return -1;
  OpenMode create;
  create.access = GENERIC_WRITE;
  create.disposition = OPEN_ALWAYS;
  create.truncate = true;
  return OpenRegular(wide_path.data(), create);
}

int XFileSizeOf(FILE* file, uint64_t* size) {
  struct _stat64 record;
  if (file == nullptr || _fstat64(_fileno(file), &record) != 0) return -1;
  *size = static_cast<uint64_t>(record.st_size);
  return 0;
}

int64_t XFileWriteSome(int file, const void* data, size_t size) {
  return _write(file, data, size > INT_MAX ? INT_MAX : static_cast<unsigned>(size));
}

int XFileClose(int file) { return _close(file); }

int XFileIsNamed(int) { return 1; }

namespace {

// Writes every byte to the handle; false when a write fails.
bool WriteAll(HANDLE handle, const char* data, size_t size) {
  while (size > 0) {
    DWORD piece = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(handle, data, piece, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

BOOL WINAPI SystemIsConsole(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode);
}

BOOL WINAPI SystemWriteConsole(HANDLE console, const wchar_t* units, DWORD count, DWORD* written) {
  return WriteConsoleW(console, units, count, written, nullptr);
}

const XConsoleHooks kSystemConsole = {SystemIsConsole, SystemWriteConsole};
XConsoleHooks g_console = kSystemConsole;

// A console takes text in UTF-16: its code page would turn UTF-8 bytes into other characters.
// The text goes out in one call where it fits one (so lines of concurrent threads stay whole);
// bytes that are not UTF-8 show as U+FFFD.
bool WriteConsoleUtf8(HANDLE console, const char* data, size_t size) {
  if (size == 0) return true;
  if (size > INT_MAX) return false;
  const int count = MultiByteToWideChar(CP_UTF8, 0, data, static_cast<int>(size), nullptr, 0);
  if (count <= 0) return false;
  wchar_t stack[4096];
  wchar_t* units = stack;
  if (static_cast<size_t>(count) > sizeof stack / sizeof stack[0]) {
    units = static_cast<wchar_t*>(malloc(static_cast<size_t>(count) * sizeof(wchar_t)));
    if (units == nullptr) return false;
  }
  bool ok = MultiByteToWideChar(CP_UTF8, 0, data, static_cast<int>(size), units, count) == count;
  // Older consoles refuse a single write much above 64 KB.
  constexpr DWORD kMaxUnits = 16384;
  for (int done = 0; ok && done < count;) {
    const DWORD piece =
        count - done > static_cast<int>(kMaxUnits) ? kMaxUnits : static_cast<DWORD>(count - done);
    DWORD written = 0;
    ok = g_console.write(console, units + done, piece, &written) && written > 0;
    done += static_cast<int>(written);
  }
  if (units != stack) free(units);
  return ok;
}

}  // namespace

int XWriteStandardError(const char* data, size_t size) {
  // The runtime's descriptor 2, so that a stream reopened with freopen is followed.
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr)));
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return 0;
  // The runtime may hold text that other code (an engine library) wrote to its stream; it
  // goes out first, so that the lines keep their order.
  fflush(stderr);
  // Files and pipes get the bytes as they are, LF line ends included.
  if (g_console.is_console(handle)) return WriteConsoleUtf8(handle, data, size) ? 1 : 0;
  return WriteAll(handle, data, size) ? 1 : 0;
}

void XSetConsoleHooks(const XConsoleHooks* hooks) {
  g_console = hooks != nullptr ? *hooks : kSystemConsole;
}
