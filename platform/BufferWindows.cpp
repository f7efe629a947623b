// Buffers for the Windows backend: zeroed memory from the run-time library,
// each page touched once so that all are in the working set from the start.
#include <cstdlib>

#include "platform/Platform.h"

namespace plat {

void* AllocateBuffer(std::size_t Count) {
  void* Buffer = std::calloc(Count, 1);
  if (Buffer == nullptr) return nullptr;
  auto* Bytes = static_cast<volatile unsigned char*>(Buffer);
  for (std::size_t At = 0; At < Count; At += 4096) Bytes[At] = 0;
  return Buffer;
}

void FreeBuffer(void* Buffer, std::size_t Count) {
  (void)Count;
  std::free(Buffer);
}

}  // namespace plat
