// TLargeCachedFile's disk transfers, which every mode makes through its
// file's handle: writes with their early write-back, flushes, reads that
// must deliver what they ask. Fixed texts: see the top of LargeCachedFile.cpp.
#include "base/Exceptions.h"
#include "libLargeCachedFile/LargeCachedFile.h"

void TLargeCachedFile::DiskWrite(const void* Data, std::uint32_t Count) {
  std::uint32_t Written = 0;
  if (!plat::WriteFile(File.Handle, Data, Count, &Written)) RaiseWriteFailure();
  File.Position += Written;  // all of Count: a write that stops short fails
  if (File.Position > File.Size) File.Size = File.Position;
}

// Early write-back of the stretch written since the last call: the disk
// starts on it at once, and the writer then waits for what lies more than
// WriteBackBlocks blocks behind the end, so no more than that is in flight
// and the final flush has only the last blocks left to wait for. What has
// been waited for leaves the system's file cache (plat::WaitWriteBack): a
// run keeps no more of its output in memory than those blocks, and writes
// each next block into pages the cache has just given back. The header is
// no part of it: it is rewritten after the stream is on the disk.
void TLargeCachedFile::WriteBehind() {
  constexpr std::int64_t WriteBackBlocks = 3;
  const std::int64_t End = File.Position;
  if (!plat::StartWriteBack(File.Handle, WriteBackStarted, End - WriteBackStarted))
    RaiseWriteFailure();
  WriteBackStarted = End;
  const std::int64_t Behind = End - WriteBackBlocks * static_cast<std::int64_t>(CacheSize);
  if (Behind > WriteBackDone) {
    if (!plat::WaitWriteBack(File.Handle, WriteBackDone, Behind - WriteBackDone))
      RaiseWriteFailure();
    WriteBackDone = Behind;
  }
}

// A failed flush counts as a failed write: part of what was written may be
// lost, and a later flush can succeed without bringing it back.
void TLargeCachedFile::DiskFlush() {
  if (!plat::FlushFileBuffers(File.Handle)) RaiseWriteFailure();
}

void TLargeCachedFile::RaiseWriteFailure() {
  std::uint32_t Code = plat::GetLastError();
  WriteError = Code;
  WriteFailed = true;
  throw EOSError(OSErrorMessage(Code), Code);
}

void TLargeCachedFile::DiskRead(void* Data, std::uint32_t Count, const char* Operation) {
  std::uint32_t Got = 0;
  if (!plat::ReadFile(File.Handle, Data, Count, &Got)) RaiseLastOSError();
  // A file that delivers fewer bytes than it held when it was opened has
  // shrunk or been cut: stale buffer bytes must never pass for data.
  if (Got < Count)
    throw Exception(std::string("Unexpected end of file in TLargeCachedFile.") +
                    Operation);
}
