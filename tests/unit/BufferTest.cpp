// plat::AllocateBuffer: zeroed memory whose pages take memory only once
// written, placed on a 2 MiB boundary where the system offers huge pages.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "platform/Platform.h"
#include "tests/TestUtil.h"

namespace {

#if defined(__linux__)
// The process's resident memory in bytes (Linux: /proc/self/statm).
std::int64_t ResidentBytes() {
  std::ifstream Statm("/proc/self/statm");
  std::int64_t Total = 0, Resident = 0;
  Statm >> Total >> Resident;
  return Resident * ::sysconf(_SC_PAGESIZE);
}
#endif

TEST(BufferTest, BuffersAreZeroed) {
  for (std::size_t Count : {std::size_t{1}, std::size_t{4097}, std::size_t{ChunkSize}}) {
    SCOPED_TRACE(Count);
    auto* Buffer = static_cast<unsigned char*>(plat::AllocateBuffer(Count));
    ASSERT_NE(Buffer, nullptr);
    std::size_t NonZero = 0;
    for (std::size_t I = 0; I < Count; ++I) NonZero += Buffer[I] != 0;
    EXPECT_EQ(NonZero, 0u);
    plat::FreeBuffer(Buffer, Count);
  }
}

#if defined(__linux__)
// A page takes memory only once it is written: a buffer a run leaves unused
// costs none.
TEST(BufferTest, PagesBecomeResidentOnlyWhenWritten) {
  constexpr std::size_t Count = ChunkSize;
  constexpr std::int64_t Slack = 1 << 20;  // the test's own allocations
  const std::int64_t Before = ResidentBytes();
  auto* Buffer = static_cast<unsigned char*>(plat::AllocateBuffer(Count));
  ASSERT_NE(Buffer, nullptr);
  const std::int64_t Allocated = ResidentBytes();
  for (std::size_t At = 0; At < Count / 2; At += 4096) Buffer[At] = 1;
  const std::int64_t HalfWritten = ResidentBytes();
  plat::FreeBuffer(Buffer, Count);
  EXPECT_LT(Allocated - Before, Slack);
  // The measure itself works: written pages do show.
  EXPECT_GE(HalfWritten - Before, static_cast<std::int64_t>(Count / 2) - 4096);
}
#endif

#if defined(MADV_HUGEPAGE) && defined(MAP_FIXED_NOREPLACE)
// A buffer of 2 MiB or more starts on a 2 MiB boundary, so that all of its
// whole 2 MiB stretches can be huge pages: the four buffers of a run, each a
// block and the decompressor's slack, one after another as the commands take
// them. (A buffer that starts elsewhere loses a stretch: some 500 page faults
// more a run, which PeakMemoryTest's bound also catches where huge pages are
// on.)
TEST(BufferTest, LargeBuffersStartOnA2MiBBoundary) {
  // qemu-user keeps an address space of its own for the guest, and places
  // mappings by its own rules there: the buffer then goes where the room
  // below it is taken, anywhere, as the product allows.
  if (std::getenv("ARKPAK_EMULATED") != nullptr)
    GTEST_SKIP() << "under an emulator, mappings go where it places them";
  constexpr std::uintptr_t HugePage = std::uintptr_t{2} << 20;
  constexpr std::size_t Count = std::size_t{ChunkSize} + 64;
  void* Buffers[4] = {};
  for (void*& Buffer : Buffers) {
    Buffer = plat::AllocateBuffer(Count);
    ASSERT_NE(Buffer, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(Buffer) % HugePage, 0u) << Buffer;
  }
  for (void* Buffer : Buffers) plat::FreeBuffer(Buffer, Count);
}
#endif

}  // namespace
