// POSIX: the module's own path, library loading, the last error and threads.
#include <dlfcn.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <link.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "platform/common/x_internal.h"
#include "platform/posix/x_posix.h"

namespace {

thread_local uint32_t t_last_error = 0;

// A thread handle. The handle and the running thread each hold one reference; whichever
// lets go last frees the record.
struct XThreadRecord {
  XWaitable wait_;  // first, so the handle is also an XWaitable
  XThreadRoutine routine_;
  void* context_;
  pthread_t thread_;
  uint32_t suspendCount_;
  uint32_t refs_;
  bool reaped_;  // joined or detached
};

XThreadRecord* AsThread(XHandle handle) { return reinterpret_cast<XThreadRecord*>(handle); }

bool IsThread(XHandle handle) { return static_cast<XWaitable*>(handle)->kind_ == X_KIND_THREAD; }

void DestroyThreadRecord(XThreadRecord* record) {
  pthread_cond_destroy(&record->wait_.cond_);
  pthread_mutex_destroy(&record->wait_.mutex_);
  free(record);
}

// Drops one reference; frees the record when it was the last.
void ReleaseThreadRecord(XThreadRecord* record) {
  pthread_mutex_lock(&record->wait_.mutex_);
  const bool last = --record->refs_ == 0;
  pthread_mutex_unlock(&record->wait_.mutex_);
  if (last) DestroyThreadRecord(record);
}

void* ThreadEntry(void* arg) {
  XThreadRecord* record = static_cast<XThreadRecord*>(arg);
  // Holding the mutex also waits for the creator to have stored thread_.
  pthread_mutex_lock(&record->wait_.mutex_);
  while (record->suspendCount_ > 0) pthread_cond_wait(&record->wait_.cond_, &record->wait_.mutex_);
  pthread_mutex_unlock(&record->wait_.mutex_);

  record->routine_(record->context_);

  pthread_mutex_lock(&record->wait_.mutex_);
  record->wait_.signalled_ = true;
  pthread_cond_broadcast(&record->wait_.cond_);
  pthread_mutex_unlock(&record->wait_.mutex_);
  ReleaseThreadRecord(record);
  return nullptr;
}

// The closest to time-critical: the lowest real-time priority, which still runs ahead of
// every normal thread. Without the right to use it the thread keeps its normal priority.
void RaisePriority(pthread_t thread) {
  sched_param param = {};
  param.sched_priority = sched_get_priority_min(SCHED_RR);
  pthread_setschedparam(thread, SCHED_RR, &param);
}

// The file of the module holding this code; the main program has no name in its link map.
std::string OwnModulePath() {
  Dl_info info;
  link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&XModuleRelativePath), &info, reinterpret_cast<void**>(&map),
              RTLD_DL_LINKMAP) != 0 &&
      map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
    return map->l_name;
  }
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

void AppendUtf8(std::string* out, uint32_t cp) {
  if (cp <= 0x7F) {
    out->push_back(static_cast<char>(cp));
  } else if (cp <= 0x7FF) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp <= 0xFFFF) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The file system takes UTF-8 names: surrogate pairs are joined here, and a lone surrogate is
// encoded by itself (XUtf16ToUtf8 would make it U+FFFD, which names another file).
std::string FileNameFromUtf16(const XWChar* path) {
  std::string out;
  for (size_t i = 0; path[i] != 0; ++i) {
    uint32_t cp = static_cast<uint16_t>(path[i]);
    const uint32_t next = static_cast<uint16_t>(path[i + 1]);
    if (cp >= 0xD800 && cp <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (next - 0xDC00);
      ++i;
    }
    AppendUtf8(&out, cp);
  }
  return out;
}

}  // namespace

int XModuleRelativePath(const XWChar* fileName, XWChar* outPath, uint32_t outCapacity) {
  if (fileName == nullptr || outPath == nullptr || outCapacity == 0) return 0;
  const std::string modulePath = OwnModulePath();
  XWChar* units = nullptr;
  uint32_t length = 0;
  if (!modulePath.empty() && modulePath.size() < UINT32_MAX) {
    XUtf8ToUtf16(modulePath.data(), static_cast<uint32_t>(modulePath.size()), &units, &length);
  }
  // An unknown or undecodable module path leaves fileName alone, as no separator would.
  const int result = XPlaceBesideModule(units, units != nullptr ? length : 0, u'/', fileName,
                                        outPath, outCapacity);
  free(units);
  return result;
}

int XGetEnvironmentUtf8(const char* name, XStringA* value) {
  XStringAFree(value);
  const char* text = name != nullptr ? std::getenv(name) : nullptr;
  if (text == nullptr) return 0;
  XStringAInit(value, text);
  return 1;
}

XHandle XLoadLibrary(const XWChar* path) {
  const std::string name = path != nullptr ? FileNameFromUtf16(path) : std::string();
  // dlopen of an empty name would hand back the main program.
  void* module = name.empty() ? nullptr : dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) t_last_error = X_ERROR_MOD_NOT_FOUND;
  return module;
}

void* XGetProcAddress(XHandle module, const char* name) {
  void* symbol = name != nullptr ? dlsym(module != nullptr ? module : RTLD_DEFAULT, name) : nullptr;
  if (symbol == nullptr) t_last_error = X_ERROR_PROC_NOT_FOUND;
  return symbol;
}

void XFreeLibrary(XHandle* module) {
  if (*module == nullptr) return;
  dlclose(*module);
  *module = nullptr;
}

uint32_t XGetLastError() { return t_last_error; }
void XSetLastError(uint32_t code) { t_last_error = code; }

XHandle XCreateThread(XThreadRoutine routine, void* context, int highPriority, int suspended) {
  XThreadRecord* record = static_cast<XThreadRecord*>(calloc(1, sizeof(XThreadRecord)));
  if (record == nullptr) return nullptr;
  if (pthread_mutex_init(&record->wait_.mutex_, nullptr) != 0) {
    free(record);
    return nullptr;
  }
  if (XInitMonotonicCond(&record->wait_.cond_) != 0) {
    pthread_mutex_destroy(&record->wait_.mutex_);
    free(record);
    return nullptr;
  }
  record->wait_.kind_ = X_KIND_THREAD;
  record->wait_.manualReset_ = true;
  record->routine_ = routine;
  record->context_ = context;
  record->suspendCount_ = suspended ? 1 : 0;
  record->refs_ = 2;

  pthread_mutex_lock(&record->wait_.mutex_);
  const int created = pthread_create(&record->thread_, nullptr, ThreadEntry, record);
  if (created == 0 && highPriority) RaisePriority(record->thread_);
  pthread_mutex_unlock(&record->wait_.mutex_);
  if (created != 0) {
    DestroyThreadRecord(record);
    return nullptr;
  }
  return record;
}

void XCloseThreadRecord(XHandle* thread) {
  XThreadRecord* record = AsThread(*thread);
  pthread_mutex_lock(&record->wait_.mutex_);
  // Not joined yet: let the thread's resources go when it ends.
  const bool detach = !record->reaped_;
  record->reaped_ = true;
  if (detach) pthread_detach(record->thread_);
  pthread_mutex_unlock(&record->wait_.mutex_);
  ReleaseThreadRecord(record);
  *thread = nullptr;
}

void XCloseThread(XHandle* thread) {
  if (*thread == nullptr) return;
  if (!IsThread(*thread)) {
    XEventClose(thread);
    return;
  }
  XCloseThreadRecord(thread);
}

void XJoinEndedThread(XWaitable* thread) {
  XThreadRecord* record = reinterpret_cast<XThreadRecord*>(thread);
  pthread_mutex_lock(&record->wait_.mutex_);
  const bool join = !record->reaped_;
  record->reaped_ = true;
  pthread_mutex_unlock(&record->wait_.mutex_);
  if (join) pthread_join(record->thread_, nullptr);
}

void XWaitPumpMessages(XHandle handle) {
  if (handle == nullptr) return;
  XWaitable* waitable = static_cast<XWaitable*>(handle);
  // An X_WAIT_IO_COMPLETION result means timers ran: keep waiting.
  while (XWaitOn(waitable, X_NO_DEADLINE, true) != X_WAIT_OBJECT_0) {
  }
  if (waitable->kind_ == X_KIND_THREAD) XJoinEndedThread(waitable);
}

uint32_t XResumeThread(XHandle thread) {
  if (thread == nullptr) return 0;
  if (!IsThread(thread)) return X_WAIT_FAILED;
  XThreadRecord* record = AsThread(thread);
  pthread_mutex_lock(&record->wait_.mutex_);
  const uint32_t previous = record->suspendCount_;
  if (previous > 0 && --record->suspendCount_ == 0) pthread_cond_broadcast(&record->wait_.cond_);
  pthread_mutex_unlock(&record->wait_.mutex_);
  return previous;
}

int XIsCurrentThread(XHandle thread) {
  if (thread == nullptr || !IsThread(thread)) return 0;
  return pthread_equal(AsThread(thread)->thread_, pthread_self()) != 0;
}

void XReleaseFreeHeap() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void* XMapAlignedPages(size_t size) {
  // Twice the size, so that an aligned range lies inside; the ends around it go back.
  void* mapped =
      mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + size - 1) & ~(uintptr_t{size} - 1);
  if (aligned > start) munmap(mapped, aligned - start);
  const size_t after = start + 2 * size - (aligned + size);
  if (after > 0) munmap(reinterpret_cast<void*>(aligned + size), after);
  return reinterpret_cast<void*>(aligned);
}

void XUnmapPages(void* pages, size_t size) {
  if (pages != nullptr) munmap(pages, size);
}
