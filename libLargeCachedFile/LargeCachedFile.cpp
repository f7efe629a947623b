// TLargeCachedFile's first room: the cache, the raw modes (Open, CreateNew),
// the block transfers every mode shares, and closing. The disk reads and
// writes with their early write-back are in Disk.cpp, the archive writer in
// ArchiveWriter.cpp, the read-back in ReadBack.cpp, standard input and
// output in Standard.cpp; the archive format in ArchiveFormat.h.
//
// Fixed texts. Every failure raises a text that ends with " in " and a class
// and an operation. A few of them name another operation, or another class,
// than the one that raises them, and they stay so: callers, scripts and
// stored logs match them as they stand. ReadBuffer in a mode without reading
// names SeekFromCurrent; FinalFlush names FlushCache; CopyFrom names
// WriteBuffer (it takes a block as WriteBuffer would); a failed inflate names
// TLargeThreadedFile.ReadBufferZip, also when CheckZipEnd meets it. Each
// such place says "fixed text" and points here. Do not "correct" them.
#include "libLargeCachedFile/LargeCachedFile.h"

#include <cassert>
#include <cstring>
#include <new>

#include "base/Exceptions.h"
#include "libLargeCachedFile/ArchiveFormat.h"
#include "libLargeCachedFile/CachedFileInternal.h"
#include "libLargeCachedFile/ParallelDeflate.h"

using archive::HeaderSize;
using archive::UnfinishedMark;
using cached::InflateSlack;
using cached::NewBuffer;

namespace cached {

TBuffer NewBuffer(std::uint32_t Count) {
  const std::size_t Allocated = static_cast<std::size_t>(Count) + InflateSlack;
  void* Buffer = plat::AllocateBuffer(Allocated);
  if (Buffer == nullptr) throw std::bad_alloc();
  return TBuffer(static_cast<unsigned char*>(Buffer), TBufferRelease{Allocated});
}

std::string UnfinishedText(const char* Operation) {
  return std::string(
             "Archive was never finished (its writing was cut short) in "
             "TLargeCachedFile.") +
         Operation;
}

}  // namespace cached

TLargeCachedFile::TLargeCachedFile(std::uint32_t ACacheSize) : CacheSize(ACacheSize) {
  if (CacheSize == 0)
    throw Exception("Zero cache not allowed in TLargeCachedFile.Create");
  // Both allocated here, once, whatever the mode opened later. Zeroed, so that
  // no byte of earlier memory can ever pass for data; a page takes memory only
  // once written, so a buffer the mode leaves unused (a raw input read straight
  // into its reader's cache) costs none, and no buffer ever more than its size.
  ZipBuffer = NewBuffer(CacheSize);
  Cache = NewBuffer(CacheSize);
}

TLargeCachedFile::~TLargeCachedFile() {
  // An owner whose Close failed has had its one attempt: finishing again here
  // would write a second time over a partly written tail. Only release, and
  // a header rewritten by that attempt gets its placeholder back.
  if (CloseFailed) {
    // Ignored: the owner that must know calls Unfinish itself; here the
    // attempt is all that is left to do.
    (void)Unfinish();
  } else {
    try {
      Close();
    } catch (...) {
      // The owner that wants to know calls Close itself; here only the
      // release below matters.
    }
  }
  EndStream();
  File.Close();
}

void TLargeCachedFile::CheckInvariants() const {
  assert(CachePos <= CacheSize);
  assert(Preloaded <= CacheSize);
  assert(0 <= Position && Position <= Size);
  assert(0 <= WriteBackDone && WriteBackDone <= WriteBackStarted);
  assert(Inflated >= 0);
  // An open archive being written: every byte written is counted in both,
  // and deflate's free room lies within ZipBuffer.
  assert(Closed || Mode != ModeWriteZip ||
         (DiskPosition == DiskSize && ZStream.avail_out <= CacheSize));
  // An open archive being read: never before the stream's start, never past
  // the length taken when it was opened.
  assert(Closed || Mode != ModeReadZip ||
         (HeaderSize <= DiskPosition && DiskPosition <= DiskSize));
}

void TLargeCachedFile::EndStream() {
  // The workers stop before any buffer they read can go.
  Parallel.reset();
  if (StreamKind == TStream::Deflate) deflateEnd(&ZStream);
  if (StreamKind == TStream::Inflate) Inflater.End(ZStream);
  StreamKind = TStream::None;
}

void TLargeCachedFile::Open(const std::string& FileName) {
  File.Open(FileName, 0);
  StartRawRead(File.Size);
}

void TLargeCachedFile::StartRawRead(std::int64_t Length) {
  Mode = ModeRead;
  Size = Length;
  Position = 0;
  CachePos = CacheSize;  // nothing cached: the first read fills the cache
  Ended = false;
  HasAhead = false;
  Closed = false;
  Finished = false;
  CloseFailed = false;
  CheckInvariants();
}

void TLargeCachedFile::CreateNew(const std::string& FileName) {
  File.CreateNew(FileName);
  StartRawWrite();
}

void TLargeCachedFile::StartRawWrite() {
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

std::uint32_t TLargeCachedFile::ReadFirstBlockInto(unsigned char* Target) {
  if (Mode != ModeRead || Closed || Position != 0 || CachePos != CacheSize)
    throw Exception("Invalid file mode in TLargeCachedFile.ReadFirstBlock");
  // Standard input has no length to prove: its first block is what it
  // holds, up to a block.
  if (File.IsStandard()) {
    const std::uint32_t Got = ReadStream(Target, CacheSize);
    Position = 0;
    return Got;
  }
  const std::uint32_t Count =
      Size < static_cast<std::int64_t>(CacheSize) ? static_cast<std::uint32_t>(Size) : CacheSize;
  std::uint32_t Got = 0;
  if (!plat::ReadFile(File.Handle, Target, Count, &Got)) RaiseLastOSError();
  // A file that claims to be empty is asked for one byte more.
  unsigned char Past = 0;
  std::uint32_t GotPast = 0;
  if (Got == Count && Size == 0 && !plat::ReadFile(File.Handle, &Past, 1, &GotPast))
    RaiseLastOSError();
  if (Got < Count || GotPast > 0) {
    // Its length is not what it holds: no length can be trusted.
    plat::SetLastError(plat::NoLengthCode());
    RaiseLastOSError();
  }
  return Count;
}

void TLargeCachedFile::ReadFirstBlock() {
  if (File.IsStandard())
    throw Exception("Invalid file mode in TLargeCachedFile.ReadFirstBlock");
  // The block goes to the end of the cache: Cache[CachePos, CacheSize) is the
  // unread tail, as after any refill.
  const std::uint32_t Count = Size < static_cast<std::int64_t>(CacheSize)
                                  ? static_cast<std::uint32_t>(Size < 0 ? 0 : Size)
                                  : CacheSize;
  ReadFirstBlockInto(Cache.get() + (CacheSize - Count));
  CachePos = CacheSize - Count;
  CheckInvariants();
}

void TLargeCachedFile::PreloadFrom(TLargeCachedFile& Source) {
  if (Source.CacheSize > CacheSize)
    throw Exception("Read size exceeds cache size in TLargeCachedFile.ReadBuffer");
  Preloaded = 0;
  const std::uint32_t Count = Source.ReadFirstBlockInto(Cache.get());
  // Source's cache stays empty: its next read goes to the disk, after the
  // block.
  Source.Position = Count;
  Preloaded = Count;
  Source.CheckInvariants();
  CheckInvariants();
}

std::uint32_t TLargeCachedFile::ReadBuffer(void* Data, std::uint32_t Count) {
  const std::uint32_t Delivered = ReadInto(static_cast<unsigned char*>(Data), Count, false);
  CheckInvariants();
  return Delivered;
}

const unsigned char* TLargeCachedFile::ReadBlock(std::uint32_t Count) {
  const unsigned char* Block = Fetch(nullptr, Count, false);
  CheckInvariants();
  return Block;
}

std::uint32_t TLargeCachedFile::ReadInto(unsigned char* Data, std::uint32_t Count, bool Slack) {
  const unsigned char* Block = Fetch(Data, Count, Slack);
  if (Block != Data && Count > 0) std::memcpy(Data, Block, Count);
  return Count;
}

const unsigned char* TLargeCachedFile::Fetch(unsigned char* Data, std::uint32_t Count, bool Slack) {
  // Standard input is read by CopyFrom alone.
  if (Mode == ModeRead && File.IsStandard())
    throw Exception("Invalid file mode in TLargeCachedFile.ReadBuffer");
  if (Count > CacheSize)
    throw Exception("Read size exceeds cache size in TLargeCachedFile.ReadBuffer");
  if (Position + static_cast<std::int64_t>(Count) > Size)
    throw Exception("Read below file end in TLargeCachedFile.ReadBuffer");
  if (static_cast<std::uint64_t>(CachePos) + Count > CacheSize) {
    // Refill: keep the unread tail, then fill the room behind it.
    std::uint32_t Tail = CacheSize - CachePos;
    if (Tail > 0) std::memmove(Cache.get(), Cache.get() + CachePos, Tail);
    std::uint32_t Request = CacheSize - Tail;
    std::int64_t Remaining = Size - Position - Tail;
    if (Remaining < static_cast<std::int64_t>(Request))
      Request = static_cast<std::uint32_t>(Remaining);
    // When the caller takes exactly what the refill brings (a whole block
    // with nothing kept) into a buffer of its own, the refill goes straight
    // into Data: the same one disk read or inflate run, minus a copy of the
    // block. The fields end as after a refill through Cache.
    unsigned char* Target = Cache.get() + Tail;
    // The decompressor writes straight into Data only when the room behind
    // it may be read (Slack: another object's cache, NewBuffer).
    const bool Direct =
        Data != nullptr && Tail == 0 && Request == Count && (Mode != ModeReadZip || Slack);
    if (Direct) Target = Data;
    switch (Mode) {
      case ModeRead:
        DiskRead(Target, Request, "ReadBuffer");
        break;
      case ModeWrite:
      case ModeWriteZip:
        throw Exception(
            "TLargeCachedFile.ReadBuffer is not allowed for files opened for writing");
      case ModeReadZip:
        ReadBufferZip(Target, Request);
        break;
      default:
        // Fixed text (see the top of this file).
        throw Exception("Invalid file mode in TLargeCachedFile.SeekFromCurrent");
    }
    CachePos = 0;
    if (Direct) {
      CachePos = Count;
      Position += Count;
      return Data;
    }
  }
  const unsigned char* Block = Cache.get() + CachePos;
  CachePos += Count;
  Position += Count;
  return Block;
}

std::uint32_t TLargeCachedFile::WriteBuffer(const void* Data, std::uint32_t Count) {
  if (Count > CacheSize)
    throw Exception("Write size exceeds cache size in TLargeCachedFile.WriteBuffer");
  // A block that exactly fills the room does not flush: a full cache is
  // passed on when the next block arrives, or by Close.
  if (static_cast<std::uint64_t>(CachePos) + Count > CacheSize) FlushCache();
  if (Count > 0) std::memcpy(Cache.get() + CachePos, Data, Count);
  CachePos += Count;
  Position += Count;
  if (Position > Size) Size = Position;
  CheckInvariants();
  return Count;
}

std::uint32_t TLargeCachedFile::CopyFrom(TLargeCachedFile& Source, std::uint32_t Count) {
  // Fixed text (see the top of this file).
  if (Count > CacheSize)
    throw Exception("Write size exceeds cache size in TLargeCachedFile.WriteBuffer");
  if (static_cast<std::uint64_t>(CachePos) + Count > CacheSize) FlushCache();
  std::uint32_t Taken = Count;
  if (Source.Mode == ModeRead && Source.File.IsStandard()) {
    // Standard input gives what comes before its end.
    Taken = Source.ReadStream(Cache.get() + CachePos, Count);
  } else {
    Source.ReadInto(Cache.get() + CachePos, Count, true);
  }
  CachePos += Taken;
  Position += Taken;
  if (Position > Size) Size = Position;
  Source.CheckInvariants();
  CheckInvariants();
  return Taken;
}

std::int64_t TLargeCachedFile::GetDiskSize() const {
  switch (Mode) {
    case ModeRead:
    case ModeWrite:
      return Size;
    case ModeReadZip:
    case ModeWriteZip:
      return DiskSize;
    default:
      throw Exception("Invalid file mode in TLargeCachedFile.GetDiskSize");
  }
}

void TLargeCachedFile::Close() {
  if (Closed) return;
  Finish();
  File.Close();
  Closed = true;
  CheckInvariants();
}

void TLargeCachedFile::Finish() {
  if (Closed || Finished) return;
  try {
    switch (Mode) {
      case ModeWrite:
        FinalFlush();
        DiskFlush();
        break;
      case ModeWriteZip:
        FinalFlush();  // the stream, then the header that says it is finished
        DiskFlush();
        EndStream();
        break;
      case ModeReadZip:
        // A stream not read to its end is abandoned unverified.
        EndStream();
        break;
      default:
        break;
    }
  } catch (...) {
    CloseFailed = true;  // the object stays open; see the destructor
    throw;
  }
  Finished = true;
  CheckInvariants();
}

void TLargeCachedFile::Abandon() {
  EndStream();
  File.Close();
  Closed = true;
}

bool TLargeCachedFile::Discard() {
  EndStream();
  Closed = true;
  return File.Discard();
}

void TLargeCachedFile::FlushCache() {
  switch (Mode) {
    case ModeWrite:
      RaiseEarlierWriteFailure();
      DiskWrite(Cache.get(), CachePos);
      WriteBehind();
      break;
    case ModeWriteZip:
      if (Parallel) {
        SubmitChunks();
      } else {
        WriteBufferZip(Cache.get(), CachePos);
      }
      break;
    default:
      throw Exception("Invalid file mode in TLargeCachedFile.FlushCache");
  }
  CachePos = 0;
}

void TLargeCachedFile::FinalFlush() {
  switch (Mode) {
    case ModeWrite:
      RaiseEarlierWriteFailure();
      if (CachePos > 0) DiskWrite(Cache.get(), CachePos);
      break;
    case ModeWriteZip:
      FinishZip();
      break;
    default:
      // Fixed text (see the top of this file).
      throw Exception("Invalid file mode in TLargeCachedFile.FlushCache");
  }
  CachePos = 0;
}

// After a failed disk write the file cannot be completed: the compressor
// has already taken part of the data, and part of the write may be on disk.
// Every later attempt raises that same disk error again and writes nothing,
// so an archive stays unfinished (its header 8), a failed block is never
// written twice, and the user is told the real cause (a full disk, a size
// limit) rather than a compressor error.
void TLargeCachedFile::RaiseEarlierWriteFailure() const {
  if (WriteFailed) throw EOSError(OSErrorMessage(WriteError), WriteError);
}
