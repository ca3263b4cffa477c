#include "module/js_task_blocks.h"

#include <atomic>
#include <mutex>
#include <new>

#include "module/js_dispatcher.h"
#include "platform/x_platform.h"

namespace voice {

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer each block is an allocation of its own, so that a task writing past
// its block is caught.
void* JsBlockCarver::Carve() { return ::operator new(kJsTaskBlockSize, std::nothrow); }
void JsBlockCarver::Abandon() {}
void FreeJsTaskBlock(void* block) { ::operator delete(block); }
#else

namespace {

// A slab is aligned to its size, so a block finds its slab by masking its address.
constexpr size_t kSlabBytes = 64 * 1024;
constexpr size_t kSlabHeaderBytes = 64;
constexpr uint32_t kBlocksPerSlab = (kSlabBytes - kSlabHeaderBytes) / kJsTaskBlockSize;
// Free slabs kept for the next burst, so that a steady flow does not map and unmap.
constexpr size_t kSpareSlabsMax = 4;

static_assert(kJsTaskBlockSize % alignof(std::max_align_t) == 0, "blocks must stay aligned for any task");
static_assert(kSlabHeaderBytes % alignof(std::max_align_t) == 0, "blocks must stay aligned for any task");

}  // namespace

struct JsSlab {
  // Blocks given back, plus the blocks never carved once its carver gave it up: the slab is
  // free again when this reaches kBlocksPerSlab.
  std::atomic<uint32_t> given_back{0};
  JsSlab* next_spare = nullptr;

  void* Block(uint32_t index) { return reinterpret_cast<char*>(this) + kSlabHeaderBytes + size_t{index} * kJsTaskBlockSize; }
};

static_assert(sizeof(JsSlab) <= kSlabHeaderBytes, "the slab header must fit before the first block");

namespace {

struct SpareSlabs {
  std::mutex lock;
  JsSlab* head = nullptr;
  size_t count = 0;
};

SpareSlabs& Spares() {
  static auto* spares = new SpareSlabs();  // outlives every thread that frees a block
  return *spares;
}

JsSlab* NewSlab() {
  SpareSlabs& spares = Spares();
  {
    std::lock_guard<std::mutex> guard(spares.lock);
    if (JsSlab* slab = spares.head) {
      spares.head = slab->next_spare;
      --spares.count;
      return slab;
    }
  }
  void* pages = XMapAlignedPages(kSlabBytes);
  return pages != nullptr ? new (pages) JsSlab() : nullptr;
}

void RetireSlab(JsSlab* slab) {
  slab->given_back.store(0, std::memory_order_relaxed);
  SpareSlabs& spares = Spares();
  {
    std::lock_guard<std::mutex> guard(spares.lock);
    if (spares.count < kSpareSlabsMax) {
      slab->next_spare = spares.head;
      spares.head = slab;
      ++spares.count;
      return;
    }
  }
  slab->~JsSlab();
  XUnmapPages(slab, kSlabBytes);
}

// The acquire-release count makes every use of the slab's blocks happen before its reuse.
void GiveBack(JsSlab* slab, uint32_t blocks) {
  if (slab->given_back.fetch_add(blocks, std::memory_order_acq_rel) + blocks == kBlocksPerSlab) RetireSlab(slab);
}

}  // namespace

void* JsBlockCarver::Carve() {
  if (slab_ == nullptr || carved_ == kBlocksPerSlab) {
    Abandon();
    slab_ = NewSlab();
    if (slab_ == nullptr) return nullptr;
  }
  return slab_->Block(carved_++);
}

void JsBlockCarver::Abandon() {
  JsSlab* slab = slab_;
  const uint32_t rest = kBlocksPerSlab - carved_;
  slab_ = nullptr;
  carved_ = 0;
  // A slab carved to the end may be retired already, by whoever gave back its last block.
  if (slab != nullptr && rest > 0) GiveBack(slab, rest);
}

void FreeJsTaskBlock(void* block) {
  GiveBack(reinterpret_cast<JsSlab*>(reinterpret_cast<uintptr_t>(block) & ~(uintptr_t{kSlabBytes} - 1)), 1);
}

#endif

}  // namespace voice
