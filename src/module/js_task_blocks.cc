#include "module/js_task_blocks.h"

#include <atomic>
#include <mutex>
#include <new>

#include "module/js_dispatcher.h"
#include "platform/x_platform.h"

#if defined(__SANITIZE_ADDRESS__)
#define VOICE_POISON_TASK_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOICE_POISON_TASK_BLOCKS 1
#endif
#endif
#if VOICE_POISON_TASK_BLOCKS
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace voice {

namespace {

// Under AddressSanitizer the bytes of a slab that no task owns are poisoned: blocks not carved
// yet or given back, a redzone after every block and the slab's tail. A task that writes past
// its block, or a block used after it went back, is then reported on the allocator that ships.
#if VOICE_POISON_TASK_BLOCKS
constexpr size_t kRedzoneBytes = 16;
void Poison(void* bytes, size_t size) { ASAN_POISON_MEMORY_REGION(bytes, size); }
void Unpoison(void* bytes, size_t size) { ASAN_UNPOISON_MEMORY_REGION(bytes, size); }
#else
constexpr size_t kRedzoneBytes = 0;
void Poison(void*, size_t) {}
void Unpoison(void*, size_t) {}
#endif

// A slab is aligned to its size, so a block finds its slab by masking its address.
constexpr size_t kSlabBytes = 64 * 1024;
constexpr size_t kSlabHeaderBytes = 64;
constexpr size_t kBlockStride = kJsTaskBlockSize + kRedzoneBytes;
constexpr uint32_t kBlocksPerSlab = (kSlabBytes - kSlabHeaderBytes) / kBlockStride;
// Free slabs kept for the next burst, so that a steady flow does not map and unmap.
constexpr size_t kSpareSlabsMax = 4;

static_assert(kBlockStride % alignof(std::max_align_t) == 0,
              "blocks must stay aligned for any task");
static_assert(kSlabHeaderBytes % alignof(std::max_align_t) == 0,
              "blocks must stay aligned for any task");

// A slab's pages, all but the header poisoned. The leak checker looks for pointers in them as
// it does in the heap: a task still queued when the process exits owns heap memory.
void* MapSlab() {
  void* pages = XMapAlignedPages(kSlabBytes);
  if (pages == nullptr) return nullptr;
#if VOICE_POISON_TASK_BLOCKS
  __lsan_register_root_region(pages, kSlabBytes);
#endif
  Poison(static_cast<char*>(pages) + kSlabHeaderBytes, kSlabBytes - kSlabHeaderBytes);
  return pages;
}

void UnmapSlab(void* pages) {
  Unpoison(pages, kSlabBytes);  // whatever the system maps here next starts clean
#if VOICE_POISON_TASK_BLOCKS
  __lsan_unregister_root_region(pages, kSlabBytes);
#endif
  XUnmapPages(pages, kSlabBytes);
}

}  // namespace

struct JsSlab {
  // Blocks given back, plus the blocks never carved once its carver gave it up: the slab is
  // free again when this reaches kBlocksPerSlab.
  std::atomic<uint32_t> given_back{0};
  JsSlab* next_spare = nullptr;

  void* Block(uint32_t index) {
    return reinterpret_cast<char*>(this) + kSlabHeaderBytes + size_t{index} * kBlockStride;
  }
};

static_assert(sizeof(JsSlab) <= kSlabHeaderBytes,
              "the slab header must fit before the first block");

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
  void* pages = MapSlab();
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
  UnmapSlab(slab);
}

// The acquire-release count makes every use of the slab's blocks happen before its reuse.
void GiveBack(JsSlab* slab, uint32_t blocks) {
  if (slab->given_back.fetch_add(blocks, std::memory_order_acq_rel) + blocks == kBlocksPerSlab)
    RetireSlab(slab);
}

}  // namespace

void* JsBlockCarver::Carve() {
  if (slab_ == nullptr || carved_ == kBlocksPerSlab) {
    Abandon();
    slab_ = NewSlab();
    if (slab_ == nullptr) return nullptr;
  }
  void* block = slab_->Block(carved_++);
  Unpoison(block, kJsTaskBlockSize);
  return block;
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
  Poison(block, kJsTaskBlockSize);  // before the slab can be reused by another thread
  GiveBack(
      reinterpret_cast<JsSlab*>(reinterpret_cast<uintptr_t>(block) & ~(uintptr_t{kSlabBytes} - 1)),
      1);
}

}  // namespace voice
