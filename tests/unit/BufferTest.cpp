// plat::AllocateBuffer: zeroed memory whose pages take memory only once
// written.
#include <unistd.h>

#include <cstdint>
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

}  // namespace
