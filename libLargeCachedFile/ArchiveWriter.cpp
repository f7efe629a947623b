// TLargeCachedFile's archive writer (ModeWriteZip): the compressor set up
// ahead of the file, the placeholder header flushed before any of the
// stream, every block through zlib's deflate, and the end: the stream
// finished and on the disk, then the header rewritten with the length.
// Fixed texts: see the top of LargeCachedFile.cpp.
#include <zlib.h>

#include <memory>
#include <new>
#include <utility>

#include "base/Exceptions.h"
#include "libLargeCachedFile/ArchiveFormat.h"
#include "libLargeCachedFile/CachedFileInternal.h"
#include "libLargeCachedFile/LargeCachedFile.h"
#include "libLargeCachedFile/ParallelDeflate.h"

using archive::HeaderSize;
using archive::UnfinishedMark;
using cached::ZlibVersion;

void TLargeCachedFile::PrepareZip() {
  if (StreamKind == TStream::Deflate || Parallel) return;
  EndStream();
  ZStream = z_stream{};  // null allocators: zlib's own memory functions
  const int Result = deflateInit_(&ZStream, Z_DEFAULT_COMPRESSION, ZlibVersion,
                                  static_cast<int>(sizeof(z_stream)));
  // zlib's memory that runs out is memory that runs out, said as it is said
  // wherever else it runs out.
  if (Result == Z_MEM_ERROR) throw std::bad_alloc();
  if (Result < 0) throw Exception("DeflateInit failed in TLargeCachedFile.CreateNewZip");
  StreamKind = TStream::Deflate;
}

void TLargeCachedFile::CreateNewZip(const std::string& FileName) {
  StartZip(FileName, UnfinishedMark);
}

void TLargeCachedFile::CreateStandardOutputZip(std::int64_t Length) {
  StartZip(std::string(), Length);
}

void TLargeCachedFile::StartZip(const std::string& FileName, std::int64_t Claimed) {
  // The compressor before the file: memory that runs out leaves no file. A
  // failed creation leaves the object as it was, prepared or not.
  const bool Prepared = StreamKind == TStream::Deflate || Parallel != nullptr;
  const bool ToOutput = FileName.empty();
  PrepareZip();
  try {
    if (ToOutput) {
      File.OpenStandard(true);
    } else {
      File.CreateNew(FileName);
    }
  } catch (...) {
    if (!Prepared) EndStream();
    throw;
  }
  Mode = ModeWriteZip;
  Promised = Claimed;
  WriteFailed = false;
  HeaderClaims = false;
  // The header is flushed on its own, now and at the end: the write-back
  // starts past it, and its page stays in the cache for the last rewrite.
  WriteBackStarted = HeaderSize;
  WriteBackDone = HeaderSize;
  DiskSize = HeaderSize;
  unsigned char Header[HeaderSize];
  // The placeholder, until Close; standard output gets the length at once.
  archive::PutHeader(Header, Claimed);
  try {
    // The placeholder reaches the disk before any of the stream: after a
    // crash the header holds 8, never bytes that were not yet written.
    DiskWrite(Header, HeaderSize);
    if (!ToOutput) DiskFlush();
  } catch (...) {
    EndStream();  // the object stays closed: nothing else would end it
    throw;
  }
  DiskPosition = HeaderSize;
  ZStream.next_out = ZipBuffer.get();
  ZStream.avail_out = CacheSize;
  // The source's first block, read ahead into the cache, is accepted now.
  Size = Preloaded;
  Position = Preloaded;
  CachePos = Preloaded;
  Preloaded = 0;
  Closed = false;
  Finished = false;
  CloseFailed = false;
  CheckInvariants();
}

void TLargeCachedFile::WriteFullZipBuffer() {
  DiskWrite(ZipBuffer.get(), CacheSize);
  WriteBehind();
  DiskSize += CacheSize;
  DiskPosition += CacheSize;
  ZStream.next_out = ZipBuffer.get();
  ZStream.avail_out = CacheSize;
}

void TLargeCachedFile::WriteBufferZip(const unsigned char* Data, std::uint32_t Count) {
  RaiseEarlierWriteFailure();
  ZStream.next_in = const_cast<unsigned char*>(Data);
  ZStream.avail_in = Count;
  while (ZStream.avail_in > 0) {
    if (deflate(&ZStream, Z_NO_FLUSH) < 0)
      throw Exception("Deflate error in TLargeCachedFile.WriteBufferZip");
    if (ZStream.avail_out == 0) WriteFullZipBuffer();
  }
}

void TLargeCachedFile::FinishZip() {
  RaiseEarlierWriteFailure();
  // On standard output the header has promised the length: an input that
  // gave other than that gets no end, and no reader takes the stream whole.
  if (File.IsStandard() && Size != Promised)
    throw Exception("Input length changed while it was read in TLargeCachedFile.FinishZip");
  if (Parallel) {
    FinishChunks();
  } else {
    FinishStream();
  }
  // The stream reaches the disk before the header that says it is finished:
  // after a crash the header holds 8, or the stream is all there.
  DiskFlush();
  // Standard output's header holds the length already.
  if (File.IsStandard()) return;
  File.Seek(0);
  unsigned char Header[HeaderSize];
  archive::PutHeader(Header, Size);
  // From its first byte on, the header may claim the stream: a failure from
  // here to the owner's last step is taken back by Unfinish.
  HeaderClaims = true;
  DiskWrite(Header, HeaderSize);
  File.Seek(DiskSize);
}

bool TLargeCachedFile::Unfinish() {
  if (!HeaderClaims) return true;
  // Straight to the platform: a write or flush that failed before blocks
  // DiskWrite, and the placeholder must go back all the same. A flush that
  // failed may have lost pages; this one puts the header's page on the disk
  // again, and with it the placeholder, whatever became of the stream.
  unsigned char Header[HeaderSize];
  archive::PutHeader(Header, UnfinishedMark);
  std::int64_t At = 0;
  if (!plat::SetFilePointerEx(File.Handle, 0, &At, plat::FILE_BEGIN)) return false;
  File.Position = At;
  std::uint32_t Written = 0;
  const bool Wrote = plat::WriteFile(File.Handle, Header, HeaderSize, &Written);
  File.Position += Written;
  if (!Wrote || !plat::FlushFileBuffers(File.Handle)) return false;
  HeaderClaims = false;
  return true;
}

// The single stream's end: the rest of the cache deflated with finish, and
// the last compressed bytes written.
void TLargeCachedFile::FinishStream() {
  if (CachePos > 0) {
    WriteBufferZip(Cache.get(), CachePos);
    CachePos = 0;
  }
  ZStream.next_in = nullptr;
  ZStream.avail_in = 0;
  for (;;) {
    int Result = deflate(&ZStream, Z_FINISH);
    if (Result == Z_STREAM_END) break;
    if (Result < 0 || ZStream.avail_out != 0)
      throw Exception("Deflate error in TLargeCachedFile.FinishZip");
    WriteFullZipBuffer();
  }
  std::uint32_t Waiting = CacheSize - ZStream.avail_out;
  if (Waiting > 0) {
    DiskWrite(ZipBuffer.get(), Waiting);
    DiskSize += Waiting;
    DiskPosition += Waiting;
    ZStream.next_out = ZipBuffer.get();
    ZStream.avail_out = CacheSize;
  }
}

void TLargeCachedFile::PrepareZip(int Threads) {
  if (Parallel) return;
  EndStream();
  Parallel = std::make_unique<TParallelDeflate>(Threads);
}

TParallelDeflate::TWrite TLargeCachedFile::ChunkWriter() {
  return [this](const unsigned char* Data, std::uint32_t Count) {
    DiskWrite(Data, Count);
    DiskSize += Count;
    DiskPosition += Count;
    WriteBehind();
  };
}

void TLargeCachedFile::SubmitChunks() {
  // The cache goes to the workers as it is, and the next block comes into
  // the other buffer, once every chunk the workers took from it is written.
  RaiseEarlierWriteFailure();
  const TParallelDeflate::TWrite Write = ChunkWriter();
  Parallel->Submit(Cache.get(), CachePos, /*Last=*/false, Write, "WriteBufferZip");
  Parallel->Release(ZipBuffer.get(), Write);
  std::swap(Cache, ZipBuffer);
}

void TLargeCachedFile::FinishChunks() {
  const TParallelDeflate::TWrite Write = ChunkWriter();
  Parallel->Submit(Cache.get(), CachePos, /*Last=*/true, Write, "FinishZip");
  CachePos = 0;
  Parallel->Drain(Write);
  unsigned char Trailer[4];
  Parallel->Trailer(Trailer);
  Write(Trailer, sizeof Trailer);
}
