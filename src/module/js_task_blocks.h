// Task blocks: fixed-size blocks carved from slabs that are mapped from the system, so that a
// block costs its size and nothing more, and a burst's memory goes back to the system as soon
// as every block of a slab is given back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace voice {

struct JsSlab;

// Carves fresh blocks from one slab at a time; used by one thread at a time.
class JsBlockCarver {
 public:
  JsBlockCarver() = default;
  JsBlockCarver(const JsBlockCarver&) = delete;
  JsBlockCarver& operator=(const JsBlockCarver&) = delete;
  ~JsBlockCarver() { Abandon(); }

  // A fresh block of kJsTaskBlockSize bytes; null when the system has no memory to map.
  void* Carve();

 private:
  // Gives up the blocks of the current slab not carved yet.
  void Abandon();

  JsSlab* slab_ = nullptr;
  uint32_t carved_ = 0;
};

// Gives a block back to its slab, which goes once all its blocks are back. Any thread.
void FreeJsTaskBlock(void* block);

}  // namespace voice
