// TLargeCachedFile: a sequential file with a memory cache in front of a
// TLargeFile, and the archive format.
//
// The user reads or writes blocks of at most CacheSize bytes; the object turns
// them into few, large disk transfers. In ModeWriteZip everything written goes
// through zlib's deflate and the file becomes an archive; in ModeReadZip an
// archive is read back and ReadBuffer delivers its uncompressed bytes.
//
// The archive format is set out in ArchiveFormat.h.
//
// Ownership: the object owns File, Cache, ZipBuffer and the zlib stream. Close
// reports failures (and may be called again); the destructor closes what is
// still open, releases everything and never throws. An owner that must know
// whether the archive was finished calls Close itself.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "libLargeCachedFile/Inflate.h"
#include "libLargeCachedFile/ParallelDeflate.h"
#include "libLargeFile/LargeFile.h"
#include "platform/Platform.h"

enum TFileMode : std::uint8_t {
  ModeNone = 0,      // nothing opened yet
  ModeRead = 1,      // raw sequential reading (Open)
  ModeWrite = 2,     // raw sequential writing (CreateNew)
  ModeReadZip = 3,   // reading an archive back (OpenZip)
  ModeWriteZip = 4,  // writing an archive (CreateNewZip)
};

// A buffer from plat::AllocateBuffer: zeroed, and taking memory only for the
// pages written (a buffer a mode never uses costs none). Released with
// plat::FreeBuffer.
struct TBufferRelease {
  std::size_t Count = 0;
  void operator()(unsigned char* Buffer) const { plat::FreeBuffer(Buffer, Count); }
};
using TBuffer = std::unique_ptr<unsigned char[], TBufferRelease>;

class TLargeCachedFile {
 public:
  // A closed object in ModeNone with two buffers of CacheSize bytes. Raises
  // "Zero cache not allowed in TLargeCachedFile.Create" for a CacheSize of 0,
  // std::bad_alloc when memory runs out.
  explicit TLargeCachedFile(std::uint32_t CacheSize);
  // Closes what is still open (a failure is swallowed: call Close first to
  // see it; after a Close that failed nothing is tried again), then releases
  // the file, the buffers and the zlib stream.
  ~TLargeCachedFile();
  TLargeCachedFile(const TLargeCachedFile&) = delete;
  TLargeCachedFile& operator=(const TLargeCachedFile&) = delete;

  // Opens an existing file for raw reading. If it raises, nothing changed.
  void Open(const std::string& FileName);

  // Standard input (the name "-") for raw reading, its length unknown: Size
  // counts the bytes read so far, and InputEnded tells when its end has come.
  // It is read by PreloadFrom (its first block) and, by the reader, with
  // CopyFrom; ReadFirstBlock and ReadBuffer refuse it. Raises the OS
  // error when the process has no standard input.
  void OpenStandardInput();

  // Standard input, opened with OpenStandardInput, has reached its end:
  // known as soon as its last byte has been delivered (a block that fills
  // its request is followed by a read of one byte ahead).
  [[nodiscard]] bool InputEnded() const { return Ended; }

  // Standard output (the name "-") for raw writing, as CreateNew makes a
  // file: the bytes go out as the cache passes them on; nothing is removed
  // or made, and Close flushes without closing it (FlushFileBuffers does
  // nothing for a pipe). Raises the OS error when the process has no
  // standard output.
  void CreateStandardOutput();

  // Creates FileName (deleting an existing file of that name first) for raw
  // writing: ModeWrite, Size, Position and CachePos 0, open. WriteBuffer then
  // passes the bytes on unchanged, and Close writes what is still cached. If
  // it raises, Mode, Closed and the counters are unchanged.
  void CreateNew(const std::string& FileName);

  // Reads the first block of a file opened with Open (CacheSize bytes, or
  // the whole file when it is shorter; standard input: as much of CacheSize
  // as it holds, its length so far) into the cache, where the first
  // ReadBuffer takes it from, and so proves the length that Open took: a
  // file that yields fewer bytes than it claims, or that claims to be empty
  // and yields a byte all the same (a file of the kernel's making), is
  // refused like a pipe, with the system's "Illegal seek" (ESPIPE). A file
  // that grows after Open is read up to the length taken then. Raises the OS
  // error of a failed read. Changes nothing on the disk.
  void ReadFirstBlock();

  // The same proof of Source's length (Source opened with Open, nothing read
  // yet), with the first block read into this object's cache, where the
  // copy puts every block (CopyFrom): a pack touches no memory for it that
  // the copy would not touch anyway. CreateNewZip then takes the block as the
  // archive's first bytes accepted; Source's Position is past it, its cache
  // empty. Raises as ReadFirstBlock; changes nothing on the disk.
  void PreloadFrom(TLargeCachedFile& Source);

  // Sets up the compressor for CreateNewZip ahead of it, so that memory that
  // runs out is found before anything is changed. Raises std::bad_alloc when
  // memory runs out (zlib's Z_MEM_ERROR), "DeflateInit failed in
  // TLargeCachedFile.CreateNewZip" when zlib refuses for any other reason.
  void PrepareZip();

  // The same for the chunked stream on several threads (ParallelDeflate.h):
  // CreateNewZip then makes the archive's stream of fixed-size chunks,
  // deflated by Threads workers (0 or 1: by the caller's thread alone), the
  // same bytes whatever Threads is. Raises std::bad_alloc when memory runs
  // out; a worker that cannot be started means one fewer.
  void PrepareZip(int Threads);

  // Creates the archive FileName (deleting an existing file first), sets up
  // the compressor (unless PrepareZip has) and writes the 8-byte placeholder
  // header, flushed to the disk before any of the stream. A block read by
  // PreloadFrom is taken as accepted: Size, Position and CachePos are its
  // length.
  void CreateNewZip(const std::string& FileName);

  // The archive to standard output (the name "-"), for an input whose
  // Length is known before it is read: as CreateNewZip, but the header holds
  // Length from the start (a pipe cannot be rewritten), is not flushed on
  // its own, and the finish writes the stream's end and nothing else. A
  // finish with any other number of bytes accepted than Length raises
  // "Input length changed while it was read in TLargeCachedFile.FinishZip",
  // its end not written. Raises the OS error when the process has no
  // standard output.
  void CreateStandardOutputZip(std::int64_t Length);

  // Opens the archive FileName for compressed reading: Size is the header's
  // length, and ReadBuffer delivers the uncompressed bytes. Raises, with the
  // file closed and the object otherwise unchanged, for a header shorter than
  // 8 bytes, a negative length, an archive that is its placeholder header and
  // nothing else (never finished), or a decompressor that cannot be set up
  // (std::bad_alloc when memory runs out, "InflateInit failed in
  // TLargeCachedFile.OpenZip" for any other refusal). Memory that runs out
  // while reading (zlib's window) raises std::bad_alloc too.
  // Reading an archive whose header still holds its placeholder raises
  // "Archive was never finished ..." wherever its stream falls short.
  // FileName "-": the archive is read from standard input, in order, to
  // its end (its length known only there); every check is the same, zlib
  // decodes it (a stream cannot be read again for zlib's verdict), and
  // "nothing follows" is judged by reading on to the end of the input.
  void OpenZip(const std::string& FileName);

  // Delivers the next Count bytes (at most CacheSize, and no more than the
  // file still holds) into Data and returns Count.
  std::uint32_t ReadBuffer(void* Data, std::uint32_t Count);

  // The same as ReadBuffer, with no copy: the next Count bytes (at most
  // CacheSize, and no more than the file still holds) stay in the cache, and
  // the result points at them, until the next call on this object. Raises
  // what ReadBuffer raises.
  const unsigned char* ReadBlock(std::uint32_t Count);

  // Takes Count bytes (at most CacheSize) from Data and returns Count.
  std::uint32_t WriteBuffer(const void* Data, std::uint32_t Count);

  // Takes the next Count bytes (at most CacheSize) of Source, as
  // Source.ReadBuffer delivers them, as WriteBuffer would take them from a
  // buffer; returns Count. Standard input (Source opened with
  // OpenStandardInput) gives as many of Count as come before its end
  // (InputEnded), and the result is how many; Source's Size counts them.
  // The bytes go from Source straight into Cache: when the cache must be
  // passed on first, that happens before Source is read. Raises what
  // WriteBuffer or Source.ReadBuffer raise, or the OS error of a failed read
  // of standard input.
  std::uint32_t CopyFrom(TLargeCachedFile& Source, std::uint32_t Count);

  // The file's length on disk: Size in ModeRead and ModeWrite, DiskSize in
  // the compressed modes (before Close in ModeWriteZip: the bytes written so
  // far). Answers after Close as well.
  std::int64_t GetDiskSize() const;

  // After Size bytes have been read in ModeReadZip: checks that the zlib
  // stream ends there (it holds no further byte), that its checksum matched,
  // and that nothing follows it in the file. Raises when any of this fails,
  // and when Position has not reached Size or the object is not open in
  // ModeReadZip. Reads at most the rest of the archive; writes nothing.
  void CheckZipEnd();

  // Closes without finishing, for a file that is given up (a run that was
  // interrupted, a restore that failed): nothing more is written or put on
  // the disk, the zlib stream is ended and the file closed. What was written
  // stays as it is (an archive keeps its placeholder header). Never raises.
  void Abandon();

  // Abandons the file and removes what CreateNew or CreateNewZip made, for a
  // run that gives up its own file: under the name it was made with, only
  // while that name still names it, whatever its permission bits
  // (TLargeFile::Discard). Also after Close. True when the name no longer
  // holds it; false, with the last error set, otherwise. Never raises.
  [[nodiscard]] bool Discard();

  // Finishes and closes: the rest is written (in ModeWriteZip the stream is
  // ended, put on the disk, and only then the header rewritten with Size),
  // everything written is put on the disk, then the file is closed. While
  // writing, each block's write-back to the disk is started as soon as it is
  // written, with at most three blocks in flight, so that this final flush
  // has little left to wait for. Does
  // nothing when Closed; after Finish it only closes. If finishing raises,
  // the object stays open (an archive whose header was rewritten: see
  // Unfinish, which the destructor calls then).
  void Close();

  // Close's finish without the close: everything written is on the disk (an
  // archive finished, its header rewritten and flushed), and the file stays
  // open, so that its owner can still take the finish back (Unfinish) when a
  // step of its own fails before it closes the file. Does nothing when
  // Closed or finished already. Raises as Close, the object open.
  void Finish();

  // ModeWriteZip: whether the header may hold the archive's length: a
  // finish has begun to rewrite it (its write was tried), and no Unfinish
  // has put the placeholder back since.
  [[nodiscard]] bool HeaderRewritten() const { return HeaderClaims; }

  // Takes an archive's finish back while its file is open: when the header
  // may hold the length (HeaderRewritten), the placeholder is written there
  // again and flushed, so that the archive is unfinished, as a failed run
  // leaves it, whatever of the stream the disk holds. True when the header
  // holds the placeholder (again, or still); false, with the last error set,
  // when it could not be put back (the file closed, a seek, write or flush
  // that failed). Writes nothing else. Never raises.
  [[nodiscard]] bool Unfinish();

  // Size: in the read modes the bytes that can be read (ModeReadZip: the
  // header's length), in the write modes the bytes accepted so far.
  std::int64_t GetSize() const { return Size; }

  // The identity of the file that the last CreateNew or CreateNewZip made;
  // false when none made one since the last Discard (TLargeFile::CreatedFile).
  [[nodiscard]] bool CreatedFile(plat::TFileIdentity* Identity) const { return File.CreatedFile(Identity); }

  // The file the last CreateNew made was renamed to Name by the caller
  // (TLargeFile::Renamed).
  void Renamed(const std::string& Name) { File.Renamed(Name); }

 private:
  // Tests watch the fields below through this peer (tests/), to check the
  // rules they obey.
  friend class TLargeCachedFilePeer;

  TLargeFile File;  // every disk transfer goes through its Handle
  const std::uint32_t CacheSize;
  // Read modes: bytes read ahead; Cache[CachePos, CacheSize) is the unread
  // tail. Write modes: Cache[0, CachePos) holds bytes not yet passed on.
  TBuffer Cache;
  std::uint32_t CachePos = 0;  // always within [0, CacheSize]
  // Cache[0, Preloaded) holds a source's first block, read by PreloadFrom
  // before the file was made; CreateNewZip takes it. 0 otherwise.
  std::uint32_t Preloaded = 0;
  // Read modes: the bytes that can be read. Write modes: the bytes accepted.
  std::int64_t Size = 0;
  // The bytes delivered or accepted since the file was opened.
  std::int64_t Position = 0;
  bool Closed = true;
  // Standard input opened with OpenStandardInput has given its last byte.
  bool Ended = false;
  // Standard input: the byte read past the last block delivered, to know
  // whether it ended there.
  unsigned char Ahead = 0;
  bool HasAhead = false;
  // ModeWriteZip to standard output: the length its header has held from
  // the start (CreateStandardOutputZip); the finish rewrites nothing.
  std::int64_t Promised = 0;
  // Finish has done its work (Close then only closes); false while open
  // otherwise.
  bool Finished = false;
  TFileMode Mode = ModeNone;
  // Compressor (ModeWriteZip) or decompressor (ModeReadZip). In ModeWriteZip
  // next_out/avail_out describe the free end of ZipBuffer: its first
  // CacheSize - avail_out bytes are compressed output not yet on disk.
  z_stream ZStream{};
  // ModeWriteZip: archive bytes written so far, header included; equal to
  // DiskSize. ModeReadZip: archive bytes read so far, header included.
  std::int64_t DiskPosition = 0;
  // ModeWriteZip: the archive's length on disk so far. ModeReadZip: the
  // archive file's length.
  std::int64_t DiskSize = 0;
  // Deflate's output waiting to be written, or compressed input read from
  // disk; CacheSize bytes.
  TBuffer ZipBuffer;

  // The rules written beside the fields above, asserted where a public call
  // that changes them returns: checked wherever asserts are on (the
  // sanitizers' build), nothing at all in a Release build (NDEBUG).
  void CheckInvariants() const;

  // The state of a file just opened for raw reading (Length: its length)
  // or just made for raw writing, whatever handle File holds.
  void StartRawRead(std::int64_t Length);
  void StartRawWrite();
  std::uint32_t ReadFirstBlockInto(unsigned char* Target);
  // ReadBuffer's work; Slack: readable room follows Data + Count (a cache of
  // another object), so that the decompressor may write straight into it.
  std::uint32_t ReadInto(unsigned char* Data, std::uint32_t Count, bool Slack);
  // The work of both: the next Count bytes, read into Data when a refill
  // brings exactly them (and Data is not null), else into the cache; returns
  // where they are.
  const unsigned char* Fetch(unsigned char* Data, std::uint32_t Count, bool Slack);
  void FlushCache();
  void FinalFlush();
  void FinishZip();
  void FinishStream();
  // The chunked stream: the cache handed to the workers, the end, and how
  // finished chunks reach the disk.
  void SubmitChunks();
  void FinishChunks();
  TParallelDeflate::TWrite ChunkWriter();
  void WriteBufferZip(const unsigned char* Data, std::uint32_t Count);
  void ReadBufferZip(unsigned char* Data, std::uint32_t Count);
  // The read-back's verdicts are zlib's to the letter: while ISA-L decodes,
  // every point where the reading would fail (Verdict) starts it again with
  // zlib from the stream's start (RestartWithZlib), and zlib's failure, or
  // its success, stands. ReadBufferZip and CheckZipEnd run their Once
  // bodies until zlib or ISA-L has given its answer.
  void ReadBufferZipOnce(unsigned char* Data, std::uint32_t Count);
  void CheckZipEndOnce();
  // Raises Text; while ISA-L decodes, hands the verdict to zlib instead.
  [[noreturn]] void Verdict(const std::string& Text) const;
  // One run of the decompressor (Inflate.h) over the bytes at hand, the one
  // place where its outcomes are judged; false when the archive and the
  // engine hold no further byte (the stream ends here, short).
  [[nodiscard]] bool InflateStep(const char* Operation);
  void RestartWithZlib();
  void LoadZipBlock();
  // Whether any byte of the archive follows what the decompressor has
  // taken: one at hand, one on the disk, or one more that standard input
  // brings when it is read on (then at hand).
  [[nodiscard]] bool MoreFollows();
  // Reads up to Count bytes of standard input into Data, to its end;
  // returns how many (Ended once fewer came).
  std::uint32_t ReadStream(unsigned char* Data, std::uint32_t Count);
  // CreateNewZip's work, and CreateStandardOutputZip's (FileName empty):
  // the header holds Claimed.
  void StartZip(const std::string& FileName, std::int64_t Claimed);
  void WriteFullZipBuffer();
  void DiskWrite(const void* Data, std::uint32_t Count);
  void DiskFlush();
  void WriteBehind();
  [[noreturn]] void RaiseWriteFailure();
  void RaiseEarlierWriteFailure() const;
  void DiskRead(void* Data, std::uint32_t Count, const char* Operation);
  void EndStream();

  // ModeReadZip: the decompressor; zlib's part of it lives in ZStream.
  TInflater Inflater;
  // ModeReadZip: the bytes the decompressor has given since the stream's
  // start (what RestartWithZlib must decode again).
  std::int64_t Inflated = 0;
  enum class TStream : std::uint8_t { None, Deflate, Inflate };
  TStream StreamKind = TStream::None;  // which zlib state must be ended
  bool StreamEnded = false;  // ModeReadZip: inflate returned Z_STREAM_END
  // Close raised while finishing: the destructor then only releases (after
  // Unfinish).
  bool CloseFailed = false;
  // ModeWriteZip: the header may hold the length (HeaderRewritten).
  bool HeaderClaims = false;
  // Write modes: a disk write or flush failed (with last-error WriteError);
  // the file can no longer be finished, and nothing more is written.
  bool WriteFailed = false;
  std::uint32_t WriteError = 0;
  // Write modes, early write-back: the file's bytes [0, WriteBackStarted)
  // have had their write-back started, and [0, WriteBackDone) are known to
  // have reached the disk (an archive's both start past its header, which is
  // flushed on its own).
  std::int64_t WriteBackStarted = 0;
  std::int64_t WriteBackDone = 0;
  // ModeWriteZip on several threads: the chunked stream's workers. Declared
  // last, so that it goes first: the workers stop before the buffers they
  // read.
  std::unique_ptr<TParallelDeflate> Parallel;
};
