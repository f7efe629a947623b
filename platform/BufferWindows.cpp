// Buffers for the Windows backend: memory reserved and committed in one
// VirtualAlloc. Committed pages are charged to the commit limit at once (so
// running out of memory shows here, as a null buffer, not later), but a page
// enters the working set, zeroed, only when it is first touched: a buffer
// that a run never fills costs no memory.
//
// Platform.h comes first, as in every file of the Windows backend: windows.h
// redefines some of its names as macros.
#include "platform/Platform.h"

#include "platform/WindowsApi.h"

namespace plat {

void* AllocateBuffer(std::size_t Count) {
  return ::VirtualAlloc(nullptr, Count, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void FreeBuffer(void* Buffer, std::size_t Count) {
  (void)Count;  // MEM_RELEASE frees the whole reservation and takes a size of 0
  if (Buffer != nullptr) ::VirtualFree(Buffer, 0, MEM_RELEASE);
}

}  // namespace plat
