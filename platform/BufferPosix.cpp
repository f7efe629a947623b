// Buffers for the POSIX backend: anonymous mappings, populated when they are
// made. The kernel hands out zeroed pages, and populating them at once costs
// far less than faulting them in page by page as the buffer first fills.
#include <sys/mman.h>

#include "platform/Platform.h"

namespace plat {

void* AllocateBuffer(std::size_t Count) {
  void* Buffer = ::mmap(nullptr, Count, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  return Buffer == MAP_FAILED ? nullptr : Buffer;
}

void FreeBuffer(void* Buffer, std::size_t Count) {
  if (Buffer != nullptr) ::munmap(Buffer, Count);
}

}  // namespace plat
