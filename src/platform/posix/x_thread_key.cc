// POSIX: thread keys over pthread keys, each pinning the module that holds its destructor.
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>

#include <cstdint>

#include "platform/x_platform.h"

namespace {

// Keeps the shared library that holds `code` loaded until the process ends. The reference
// this takes is never given back; the main program, which has no name in its link map, is
// never unloaded anyway.
void PinModuleOf(void* code) {
  Dl_info info;
  link_map* map = nullptr;
  if (dladdr1(code, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
      map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0') {
    return;
  }
  // A failure leaves a loader message behind; clear it so that no later report shows it.
  if (dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) == nullptr) dlerror();
}

// Key 0 is a valid pthread key, so a handle is the key plus one.
pthread_key_t KeyOf(XHandle key) {
  return static_cast<pthread_key_t>(reinterpret_cast<uintptr_t>(key) - 1);
}

}  // namespace

XHandle XThreadKeyCreate(XThreadKeyDestructor destructor) {
  if (destructor != nullptr) PinModuleOf(reinterpret_cast<void*>(destructor));
  pthread_key_t key;
  if (pthread_key_create(&key, destructor) != 0) return nullptr;
  return reinterpret_cast<XHandle>(static_cast<uintptr_t>(key) + 1);
}

void* XThreadKeyGet(XHandle key) {
  return key != nullptr ? pthread_getspecific(KeyOf(key)) : nullptr;
}

int XThreadKeySet(XHandle key, void* value) {
  return key != nullptr && pthread_setspecific(KeyOf(key), value) == 0 ? 1 : 0;
}
