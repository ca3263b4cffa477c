// Reference counting and QueryInterface for the engine's objects.
#pragma once

#include <atomic>
#include <new>

#include "engine_contract/engine_interfaces.h"

// Implements slots 0 to 2 of `Interface`, whose own IID is `Iid`. The object
// starts with one reference; the last Release deletes it.
template <typename Interface, const GUID& Iid>
class ComObject : public Interface {
 public:
  HRESULT ENGINE_CALL QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (EngineGuidEqual(riid, kIidUnknown) || EngineGuidEqual(riid, Iid)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG ENGINE_CALL AddRef() override { return ++refs_; }
  ULONG ENGINE_CALL Release() override {
    const ULONG count = --refs_;
    if (count == 0) delete this;
    return count;
  }

 protected:
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

// Runs `call` for an interface slot and returns its HRESULT: no exception leaves the engine
// through a slot. Memory that runs out gives E_OUTOFMEMORY, any other exception E_FAIL.
template <typename Call>
HRESULT NoThrow(Call call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}
