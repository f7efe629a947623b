// TLargeCachedFile's read-back (ModeReadZip): the header judged, the
// stream decoded through the decompressor (Inflate.h, ISA-L's or zlib's,
// with zlib's verdict on every failure), and the stream's end checked.
// Fixed texts: see the top of LargeCachedFile.cpp.
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "base/Exceptions.h"
#include "libLargeCachedFile/ArchiveFormat.h"
#include "libLargeCachedFile/CachedFileInternal.h"
#include "libLargeCachedFile/LargeCachedFile.h"

using archive::HeaderSize;
using archive::UnfinishedMark;
using cached::InflateSlack;
using cached::UnfinishedText;
using cached::ZlibVersion;

void TLargeCachedFile::OpenZip(const std::string& FileName) {
  const bool Stream = FileName == "-";
  if (Stream) {
    File.OpenStandard(false);
    // Its length is known once its end has been read (ReadStream).
    File.Size = INT64_MAX;
    Ended = false;
  } else {
    File.Open(FileName, 0);
  }
  try {
    // Reading the header leaves the file pointer on the stream's first byte.
    unsigned char Header[HeaderSize];
    std::uint32_t Got = 0;
    if (!plat::ReadFile(File.Handle, Header, HeaderSize, &Got))
      RaiseLastOSError();
    // The length taken at opening counts too: DiskPosition must never pass
    // DiskSize, even when the file grew after it was measured.
    if (Got < HeaderSize || File.Size < HeaderSize)
      throw Exception("Archive is shorter than its header in TLargeCachedFile.OpenZip");
    std::int64_t Length = archive::GetHeader(Header);
    if (Length < 0)
      throw Exception("Archive header holds a negative length in TLargeCachedFile.OpenZip");
    DiskPosition = HeaderSize;
    DiskSize = File.Size;
    ZStream.avail_in = 0;
    // Standard input's first block is read now: a placeholder with nothing
    // after it is told as from a file.
    if (Stream && Length == UnfinishedMark) LoadZipBlock();
    // The placeholder and no stream: the writing stopped before any of it
    // reached the disk.
    if (Length == UnfinishedMark && DiskSize == HeaderSize)
      throw Exception(UnfinishedText("OpenZip"));
    const std::uint32_t Loaded = ZStream.avail_in;
    EndStream();
    // The decompressor's memory, ISA-L's state among it, is had here.
    switch (Inflater.Begin(ZStream, ZlibVersion)) {
      case TInflateStart::Ready:
        break;
      case TInflateStart::NoMemory:
        throw std::bad_alloc();  // as wherever memory runs out
      case TInflateStart::Refused:
        throw Exception("InflateInit failed in TLargeCachedFile.OpenZip");
    }
    StreamKind = TStream::Inflate;
    // Standard input cannot be read again from the stream's start, as a
    // verdict of ISA-L's reading would need: zlib decodes it all.
    if (Stream && !Inflater.UseZlib(ZStream))
      throw Exception("InflateInit failed in TLargeCachedFile.OpenZip");
    StreamEnded = false;
    Inflated = 0;
    // The first refill reads the first block, unless it is at hand.
    ZStream.next_in = ZipBuffer.get();
    ZStream.avail_in = Loaded;
    Size = Length;
  } catch (...) {
    File.Close();
    throw;
  }
  Position = 0;
  CachePos = CacheSize;
  Mode = ModeReadZip;
  Closed = false;
  Finished = false;
  CheckInvariants();
}

void TLargeCachedFile::LoadZipBlock() {
  ZStream.next_in = ZipBuffer.get();
  if (File.IsStandard() && DiskPosition < DiskSize) {
    // Standard input: as much as it holds, up to a block; its end makes
    // its length known.
    std::uint32_t Got = 0;
    if (!plat::ReadFile(File.Handle, ZipBuffer.get(), CacheSize, &Got)) RaiseLastOSError();
    DiskPosition += Got;
    ZStream.avail_in = Got;
    if (Got < CacheSize) DiskSize = DiskPosition;
    return;
  }
  if (DiskPosition + static_cast<std::int64_t>(CacheSize) <= DiskSize) {
    DiskRead(ZipBuffer.get(), CacheSize, "ReadBufferZip");
    DiskPosition += CacheSize;
    ZStream.avail_in = CacheSize;
  } else if (DiskPosition >= DiskSize) {
    if (Size == UnfinishedMark) throw Exception(UnfinishedText("ReadBufferZip"));
    throw Exception("Read beyond EOF in TLargeCachedFile.ReadBufferZip");
  } else {
    auto Rest = static_cast<std::uint32_t>(DiskSize - DiskPosition);
    DiskRead(ZipBuffer.get(), Rest, "ReadBufferZip");
    ZStream.avail_in = Rest;
    DiskPosition = DiskSize;
  }
}

namespace {

// Thrown inside the read-back where ISA-L's reading would end in a verdict:
// the verdict is zlib's to give (RestartWithZlib). Never leaves
// ReadBufferZip or CheckZipEnd.
struct TRejudge {};

}  // namespace

void TLargeCachedFile::Verdict(const std::string& Text) const {
  if (Inflater.Fast()) throw TRejudge();
  throw Exception(Text);
}

bool TLargeCachedFile::InflateStep(const char* Operation) {
  if (ZStream.avail_in == 0 && DiskPosition < DiskSize) LoadZipBlock();
  // With no byte left on the disk the engine is still asked once: it may
  // hold what it has read but not given (the rest of a long match, bits read
  // ahead). Only a step that then gives nothing finds the stream cut short.
  const uLong TakenBefore = ZStream.total_in;
  const uLong GivenBefore = ZStream.total_out;
  switch (Inflater.Step(ZStream)) {
    case TInflateOutcome::Progress:
      break;
    case TInflateOutcome::StreamEnd:
      StreamEnded = true;
      return true;
    case TInflateOutcome::NeedDict:
      Verdict(std::string("Compressed stream needs a preset dictionary in TLargeCachedFile.") +
              Operation);
      break;
    case TInflateOutcome::Failed:
    case TInflateOutcome::Refused:
      // Fixed text (see the top of this file), whichever operation meets it.
      Verdict("Inflate error in TLargeThreadedFile.ReadBufferZip");
      break;
    case TInflateOutcome::NoMemory:
      // No verdict on the archive: memory ran out.
      throw std::bad_alloc();
  }
  // Nothing taken, nothing given, and nothing more to come: the stream ends
  // here, short; the caller names it.
  return !(ZStream.avail_in == 0 && DiskPosition >= DiskSize && ZStream.total_in == TakenBefore &&
           ZStream.total_out == GivenBefore);
}

void TLargeCachedFile::RestartWithZlib() {
  // zlib decodes the stream again from its first byte, and the bytes already
  // delivered once more, into a scratch block: its verdict, wherever it
  // comes, is the one a zlib-only build gives. Only a damaged archive comes
  // here; the file is read again from the stream's start.
  if (!Inflater.UseZlib(ZStream))
    throw Exception("Inflate error in TLargeThreadedFile.ReadBufferZip");  // fixed text
  File.Seek(HeaderSize);
  DiskPosition = HeaderSize;
  ZStream.avail_in = 0;
  StreamEnded = false;
  std::int64_t Left = Inflated;
  Inflated = 0;
  constexpr std::uint32_t ScratchSize = 64 * 1024;
  std::unique_ptr<unsigned char[]> Scratch(new unsigned char[ScratchSize + InflateSlack]);
  while (Left > 0) {
    const auto Part = static_cast<std::uint32_t>(Left < ScratchSize ? Left : ScratchSize);
    ReadBufferZip(Scratch.get(), Part);
    Left -= Part;
  }
}

void TLargeCachedFile::ReadBufferZip(unsigned char* Data, std::uint32_t Count) {
  for (;;) {
    try {
      ReadBufferZipOnce(Data, Count);
      break;
    } catch (const TRejudge&) {
      RestartWithZlib();
    }
  }
  Inflated += Count;
}

void TLargeCachedFile::ReadBufferZipOnce(unsigned char* Data, std::uint32_t Count) {
  ZStream.next_out = Data;
  ZStream.avail_out = Count;
  while (ZStream.avail_out > 0) {
    if (StreamEnded) {
      // The stream ended before the output wanted. If compressed bytes
      // follow it, inflate would return Z_STREAM_END forever.
      if (MoreFollows())
        Verdict("Data follows the end of the compressed stream in TLargeCachedFile.ReadBufferZip");
      // A whole stream under the placeholder: cut short before the header.
      if (Size == UnfinishedMark) Verdict(UnfinishedText("ReadBufferZip"));
      Verdict("Read beyond EOF in TLargeCachedFile.ReadBufferZip");
    }
    if (!InflateStep("ReadBufferZip")) {
      if (Size == UnfinishedMark) Verdict(UnfinishedText("ReadBufferZip"));
      Verdict("Read beyond EOF in TLargeCachedFile.ReadBufferZip");
    }
  }
}

void TLargeCachedFile::CheckZipEnd() {
  if (Mode != ModeReadZip || Closed)
    throw Exception("Invalid file mode in TLargeCachedFile.CheckZipEnd");
  // Before the header's count has been delivered the decompressor may already
  // be ahead of Position (bytes waiting in Cache): the end cannot be judged.
  if (Position != Size)
    throw Exception("Archive not read to its end in TLargeCachedFile.CheckZipEnd");
  for (;;) {
    try {
      CheckZipEndOnce();
      CheckInvariants();
      return;
    } catch (const TRejudge&) {
      RestartWithZlib();
    }
  }
}

void TLargeCachedFile::CheckZipEndOnce() {
  // Decode what is left of the stream into one spare byte: the stream must
  // end without producing it.
  unsigned char Spare[1 + InflateSlack] = {};
  while (!StreamEnded) {
    ZStream.next_out = Spare;
    ZStream.avail_out = 1;
    if (!InflateStep("CheckZipEnd")) {
      if (Size == UnfinishedMark) Verdict(UnfinishedText("CheckZipEnd"));
      Verdict("Compressed stream ends before its end mark in TLargeCachedFile.CheckZipEnd");
    }
    if (ZStream.avail_out == 0) {
      if (Size == UnfinishedMark) Verdict(UnfinishedText("CheckZipEnd"));
      Verdict(
          "Compressed stream holds more bytes than the header states in "
          "TLargeCachedFile.CheckZipEnd");
    }
  }
  if (MoreFollows())
    Verdict("Data follows the end of the compressed stream in TLargeCachedFile.CheckZipEnd");
}

bool TLargeCachedFile::MoreFollows() {
  if (ZStream.avail_in > 0) return true;
  if (DiskPosition >= DiskSize) return false;
  if (!File.IsStandard()) return true;
  // Standard input is read on to its end, or to the first byte that follows.
  LoadZipBlock();
  return ZStream.avail_in > 0;
}
