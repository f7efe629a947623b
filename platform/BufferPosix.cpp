// Buffers for the POSIX backend: plain anonymous mappings. The kernel hands
// out zero pages and makes a page resident only when it is first written, so
// a buffer that a run never fills costs the address space it spans and no
// memory.
//
// A buffer of a few MiB is filled and refilled thousands of times a run; a
// page fault for every 4 KiB of it when first written costs a restore a
// noticeable share of its time. On Linux a buffer is placed on a 2 MiB
// boundary where the room is free, and its whole 2 MiB stretches are asked
// for as transparent huge pages: one fault for each stretch. Its tail,
// shorter than 2 MiB, keeps small pages, so a buffer never holds more memory
// than its size; and it never spans more address space than its size, not
// even for a moment, so a limit on the address space falls where it did.
#include <sys/mman.h>

#include <cstdint>

#include "platform/Platform.h"

namespace plat {

namespace {

void* Map(void* Where, std::size_t Count, int Flags) {
  void* Buffer =
      ::mmap(Where, Count, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | Flags, -1, 0);
  return Buffer == MAP_FAILED ? nullptr : Buffer;
}

}  // namespace

void* AllocateBuffer(std::size_t Count) {
  void* Buffer = Map(nullptr, Count, 0);
#if defined(MADV_HUGEPAGE) && defined(MAP_FIXED_NOREPLACE)
  constexpr std::uintptr_t HugePage = std::uintptr_t{2} << 20;
  if (Buffer == nullptr || Count < HugePage) return Buffer;
  const auto At = reinterpret_cast<std::uintptr_t>(Buffer);
  if (At % HugePage != 0) {
    // Mappings are placed from the top down: the room just below this one
    // is usually free. Moved there when it is; put anywhere when it is not.
    ::munmap(Buffer, Count);
    Buffer = Map(reinterpret_cast<void*>(At - At % HugePage), Count, MAP_FIXED_NOREPLACE);
    if (Buffer == nullptr) Buffer = Map(nullptr, Count, 0);
    if (Buffer == nullptr) return nullptr;
  }
  // Its whole 2 MiB stretches, from the first boundary in it. A hint: where
  // the kernel has no huge pages the buffer works as before.
  const auto Start = reinterpret_cast<std::uintptr_t>(Buffer);
  const std::uintptr_t First = (Start + HugePage - 1) / HugePage * HugePage;
  const std::uintptr_t Last = (Start + Count) / HugePage * HugePage;
  if (Last > First) (void)::madvise(reinterpret_cast<void*>(First), Last - First, MADV_HUGEPAGE);
#endif
  return Buffer;
}

void FreeBuffer(void* Buffer, std::size_t Count) {
  if (Buffer != nullptr) ::munmap(Buffer, Count);
}

}  // namespace plat
