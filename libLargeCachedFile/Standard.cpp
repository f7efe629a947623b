// TLargeCachedFile's room for standard input and output (the name "-"):
// standard input read raw to its end, its length counted as it comes;
// standard output written raw. The archive to standard output is the
// writer's (ArchiveWriter.cpp, CreateStandardOutputZip), the archive from
// standard input the read-back's (ReadBack.cpp, OpenZip). Fixed texts: see
// the top of LargeCachedFile.cpp.
#include "base/Exceptions.h"
#include "libLargeCachedFile/LargeCachedFile.h"

void TLargeCachedFile::OpenStandardInput() {
  File.OpenStandard(false);
  Mode = ModeRead;
  Size = 0;
  Position = 0;
  CachePos = CacheSize;
  Ended = false;
  Closed = false;
  Finished = false;
  CloseFailed = false;
  CheckInvariants();
}

void TLargeCachedFile::CreateStandardOutput() {
  File.OpenStandard(true);
  Mode = ModeWrite;
  Preloaded = 0;
  WriteFailed = false;
  WriteBackStarted = 0;
  WriteBackDone = 0;
  Size = 0;
  Position = 0;
  CachePos = 0;
  Closed = false;
  Finished = false;
  CloseFailed = false;
  CheckInvariants();
}

std::uint32_t TLargeCachedFile::ReadStream(unsigned char* Data, std::uint32_t Count) {
  if (Mode != ModeRead || Closed || !File.IsStandard())
    throw Exception("Invalid file mode in TLargeCachedFile.ReadBuffer");
  if (Ended || Count == 0) return 0;
  std::uint32_t Got = 0;
  if (!plat::ReadFile(File.Handle, Data, Count, &Got)) RaiseLastOSError();
  if (Got < Count) Ended = true;
  Size += Got;
  Position += Got;
  return Got;
}

std::uint32_t TLargeCachedFile::CopyFromStream(TLargeCachedFile& Source, std::uint32_t Count) {
  // Fixed text (see the top of this file).
  if (Count > CacheSize)
    throw Exception("Write size exceeds cache size in TLargeCachedFile.WriteBuffer");
  if (static_cast<std::uint64_t>(CachePos) + Count > CacheSize) FlushCache();
  const std::uint32_t Got = Source.ReadStream(Cache.get() + CachePos, Count);
  CachePos += Got;
  Position += Got;
  if (Position > Size) Size = Position;
  Source.CheckInvariants();
  CheckInvariants();
  return Got;
}
