// Buffers for the POSIX backend: plain anonymous mappings. The kernel hands
// out zero pages and makes a page resident only when it is first written, so
// a buffer that a run never fills costs the address space it spans and no
// memory.
#include <sys/mman.h>

#include "platform/Platform.h"

namespace plat {

void* AllocateBuffer(std::size_t Count) {
  void* Buffer = ::mmap(nullptr, Count, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return Buffer == MAP_FAILED ? nullptr : Buffer;
}

void FreeBuffer(void* Buffer, std::size_t Count) {
  if (Buffer != nullptr) ::munmap(Buffer, Count);
}

}  // namespace plat
