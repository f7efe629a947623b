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
  StartRawRead(0);  // its length: what has been read so far
}

void TLargeCachedFile::CreateStandardOutput() {
  File.OpenStandard(true);
  StartRawWrite();
}

std::uint32_t TLargeCachedFile::ReadStream(unsigned char* Data, std::uint32_t Count) {
  if (Mode != ModeRead || Closed || !File.IsStandard())
    throw Exception("Invalid file mode in TLargeCachedFile.ReadBuffer");
  if (Ended || Count == 0) return 0;
  // The byte read ahead comes first.
  std::uint32_t Got = 0;
  if (HasAhead) {
    Data[0] = Ahead;
    HasAhead = false;
    Got = 1;
  }
  std::uint32_t Read = 0;
  if (Got < Count && !plat::ReadFile(File.Handle, Data + Got, Count - Got, &Read))
    RaiseLastOSError();
  Got += Read;
  // The end is known as soon as the last byte has come, also when it ends a
  // full block: so the block that holds it is the last one handed on (the
  // chunked stream's last chunk is finished, not flushed: the same bytes as
  // from a file of that length).
  if (Got < Count) {
    Ended = true;
  } else {
    std::uint32_t Past = 0;
    if (!plat::ReadFile(File.Handle, &Ahead, 1, &Past)) RaiseLastOSError();
    HasAhead = Past == 1;
    Ended = !HasAhead;
  }
  Size += Got;
  Position += Got;
  return Got;
}
