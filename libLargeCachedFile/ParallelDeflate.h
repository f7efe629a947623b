// The second deflate engine of the archive writer: one zlib stream made of
// fixed-size chunks, deflated on several threads, the same bytes whatever
// the number of threads, the machine or the timing.
//
// The stream, for an input of n bytes cut into chunks of ChunkBytes (the
// last one shorter, or empty for an empty input):
//   78 9C, the zlib header of deflate's level 6 and 32 KiB window;
//   each chunk as raw deflate at level 6 (memory level 8, the default
//   strategy), with the 32 KiB of input before it (all of it, when less) as
//   its preset dictionary, ended on a byte boundary by an empty stored block
//   (a sync flush: 00 00 FF FF), the last one finished (a final block);
//   the Adler-32 of the whole input, combined from the chunks' own.
// A chunk's bytes depend on the chunk and the 32 KiB before it alone, so the
// stream depends on the input alone. Any zlib reads it as one stream.
//
// Only the thread that makes the object touches files and the console: the
// workers compute (deflate, Adler-32) on the memory handed to them, and the
// finished chunks come back to that thread, in order, to be written.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Platform.h"

class TParallelDeflate {
 public:
  // The input is cut into chunks of this many bytes.
  static constexpr std::uint32_t ChunkBytes = 1024 * 1024;

  // Sets up Threads workers, each with its compressor and its output
  // buffer, all had here (Threads 0 or 1: none; the caller's thread deflates
  // every chunk itself). A worker that cannot be started leaves one fewer;
  // with none started, the caller's thread does the work. Raises
  // std::bad_alloc when memory runs out.
  explicit TParallelDeflate(int Threads);
  // Stops the workers (each ends the chunk it is on) and waits for them.
  ~TParallelDeflate();
  TParallelDeflate(const TParallelDeflate&) = delete;
  TParallelDeflate& operator=(const TParallelDeflate&) = delete;

  // Receives each finished chunk's bytes, in the stream's order: the caller
  // writes them. May raise; the chunk is then taken as written.
  using TWrite = std::function<void(const unsigned char* Data, std::uint32_t Count)>;

  // Hands over Data[0, Count), the next input, as whole chunks (Count a
  // multiple of ChunkBytes), or, with Last, the input's end (Count any
  // length, 0 for an empty input only). Data must stay as it is until
  // Written(Data) says so; the 32 KiB before Data in the input are kept by
  // the object itself. Writes, through Write, every chunk finished by now.
  // Raises "Deflate error in TLargeCachedFile.<Operation>" for a chunk that
  // deflate refuses, and what Write raises.
  void Submit(const unsigned char* Data, std::uint32_t Count, bool Last, const TWrite& Write,
              const char* Operation);

  // Waits until every chunk handed over from Data is written (through
  // Write, in order, with every chunk before it): Data may then be used
  // again. Raises as Submit.
  void Release(const unsigned char* Data, const TWrite& Write);

  // Waits until every chunk handed over is written; then the stream's last
  // 4 bytes, the Adler-32 of the whole input (big-endian), are Trailer().
  void Drain(const TWrite& Write);
  void Trailer(unsigned char* Target) const;

 private:
  struct TJob {
    const unsigned char* Data = nullptr;
    std::uint32_t Count = 0;
    const unsigned char* Dictionary = nullptr;
    std::uint32_t DictionaryCount = 0;
    bool First = false;  // the stream's first chunk: the zlib header goes first
    bool Last = false;   // the final chunk
    const char* Operation = "";
    std::int64_t Sequence = 0;  // its place in the stream: 0, 1, ...
  };
  struct TWorker {
    z_stream Stream{};
    bool StreamMade = false;
    unsigned char* Out = nullptr;
    std::uint32_t OutSize = 0;
    std::int64_t Sequence = -1;  // the chunk it holds, done or not; -1: none
    bool Done = false;
    bool Failed = false;
    std::uint32_t OutCount = 0;
    std::uint32_t Adler = 1;
    TJob Job;
    TParallelDeflate* Owner = nullptr;
  };

  static void WorkerBody(void* Argument);
  void WorkerLoop(TWorker& Worker);
  static void Deflate(TWorker& Worker);
  // Writes every finished chunk that is next in order, and waits for the
  // chunks before the sequence Until until they are written (0: waits for
  // none). Takes the monitor itself; the caller holds it not.
  void WriteFinished(const TWrite& Write, std::int64_t Until);
  void Finish(TWorker& Worker, const TWrite& Write);

  std::vector<std::unique_ptr<TWorker>> Pool;  // the workers, or the one the caller runs
  std::vector<plat::TThread*> Started;
  plat::TMonitor Monitor;
  std::vector<TJob> Queue;       // chunks handed over, not yet taken (in order)
  std::size_t QueueHead = 0;
  std::int64_t NextSequence = 0;  // the sequence of the next chunk handed over
  std::int64_t NextToWrite = 0;   // the sequence of the next chunk to write
  bool Stopping = false;
  bool FirstGiven = false;
  // The 32 KiB of input before the next chunk handed over (Tails[Tail]),
  // and before the chunks of the last hand-over (the other): two, since a
  // chunk may still be waiting for its dictionary when the next comes.
  std::unique_ptr<unsigned char[]> Tails[2];
  std::uint32_t TailCounts[2] = {0, 0};
  int Tail = 0;
  std::int64_t TailUser = -1;  // the chunk that takes the other tail as its dictionary
  // The sequence of the last chunk handed over from each buffer.
  std::vector<std::pair<const unsigned char*, std::int64_t>> LastFrom;
  std::uint32_t Adler = 1;
};
