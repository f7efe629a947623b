// The chunked stream on several threads: the workers, the hand-over of
// chunks and the writing of finished ones in order.
#include "libLargeCachedFile/ParallelDeflate.h"

#include <cstring>
#include <new>
#include <string>

#include "base/Exceptions.h"
#include "libLargeCachedFile/CachedFileInternal.h"

namespace {

// deflate's window: the dictionary a chunk gets.
constexpr std::uint32_t WindowBytes = 32 * 1024;

}  // namespace

TParallelDeflate::TParallelDeflate(int Threads) {
  const int Wanted = Threads < 2 ? 1 : Threads;
  for (int I = 0; I < 2; ++I) Tails[I].reset(new unsigned char[WindowBytes]);
  for (int I = 0; I < Wanted; ++I) {
    auto Worker = std::make_unique<TWorker>();
    Worker->Owner = this;
    if (deflateInit2_(&Worker->Stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8,
                      Z_DEFAULT_STRATEGY, cached::ZlibVersion,
                      static_cast<int>(sizeof(z_stream))) != Z_OK)
      throw std::bad_alloc();
    Worker->StreamMade = true;
    // The most a chunk can become, with the zlib header and a sync flush.
    Worker->OutSize = static_cast<std::uint32_t>(deflateBound(&Worker->Stream, ChunkBytes)) + 64;
    Worker->Out = static_cast<unsigned char*>(plat::AllocateBuffer(Worker->OutSize));
    if (Worker->Out == nullptr) {
      deflateEnd(&Worker->Stream);
      throw std::bad_alloc();
    }
    Pool.push_back(std::move(Worker));
  }
  if (Threads < 2) return;
  for (auto& Worker : Pool) {
    plat::TThread* Thread = plat::StartThread(&TParallelDeflate::WorkerBody, Worker.get());
    if (Thread == nullptr) break;
    Started.push_back(Thread);
  }
  // Workers that could not be started are not waited for: their compressors
  // and buffers go again. With none, the caller's thread uses the first.
  const std::size_t Keep = Started.empty() ? 1 : Started.size();
  while (Pool.size() > Keep) {
    deflateEnd(&Pool.back()->Stream);
    plat::FreeBuffer(Pool.back()->Out, Pool.back()->OutSize);
    Pool.pop_back();
  }
}

TParallelDeflate::~TParallelDeflate() {
  Monitor.Lock();
  Stopping = true;
  Monitor.WakeAll();
  Monitor.Unlock();
  for (plat::TThread* Thread : Started) plat::JoinThread(Thread);
  for (auto& Worker : Pool) {
    if (Worker->StreamMade) deflateEnd(&Worker->Stream);
    plat::FreeBuffer(Worker->Out, Worker->OutSize);
  }
}

void TParallelDeflate::WorkerBody(void* Argument) {
  auto* Worker = static_cast<TWorker*>(Argument);
  Worker->Owner->WorkerLoop(*Worker);
}

void TParallelDeflate::WorkerLoop(TWorker& Worker) {
  Monitor.Lock();
  for (;;) {
    // A worker takes a chunk only once its last one has been written.
    while (!Stopping && (QueueHead == Queue.size() || Worker.Sequence >= 0)) Monitor.Wait();
    if (Stopping) break;
    Worker.Job = Queue[QueueHead++];
    Worker.Sequence = Worker.Job.Sequence;
    Worker.Done = false;
    Monitor.Unlock();
    Deflate(Worker);
    Monitor.Lock();
    Worker.Done = true;
    Monitor.WakeAll();
  }
  Monitor.Unlock();
}

void TParallelDeflate::Deflate(TWorker& Worker) {
  const TJob& Job = Worker.Job;
  z_stream& Z = Worker.Stream;
  bool Good = deflateReset(&Z) == Z_OK;
  if (Good && Job.DictionaryCount > 0)
    Good = deflateSetDictionary(&Z, Job.Dictionary, Job.DictionaryCount) == Z_OK;
  std::uint32_t Head = 0;
  if (Job.First) {
    // The zlib header: deflate, a 32 KiB window, level 6, no dictionary.
    Worker.Out[0] = 0x78;
    Worker.Out[1] = 0x9C;
    Head = 2;
  }
  Z.next_in = const_cast<unsigned char*>(Job.Data);
  Z.avail_in = Job.Count;
  Z.next_out = Worker.Out + Head;
  Z.avail_out = Worker.OutSize - Head;
  if (Good) {
    const int Result = deflate(&Z, Job.Last ? Z_FINISH : Z_SYNC_FLUSH);
    Good = Job.Last ? Result == Z_STREAM_END
                    : Result == Z_OK && Z.avail_in == 0 && Z.avail_out > 0;
  }
  Worker.Failed = !Good;
  Worker.OutCount = Worker.OutSize - Z.avail_out;
  Worker.Adler = static_cast<std::uint32_t>(adler32(1L, Job.Data, Job.Count));
}

void TParallelDeflate::Finish(TWorker& Worker, const TWrite& Write) {
  if (Worker.Failed)
    throw Exception(std::string("Deflate error in TLargeCachedFile.") + Worker.Job.Operation);
  Adler = static_cast<std::uint32_t>(
      adler32_combine(Adler, Worker.Adler, static_cast<z_off_t>(Worker.Job.Count)));
  Write(Worker.Out, Worker.OutCount);
}

void TParallelDeflate::WriteFinished(const TWrite& Write, std::int64_t Until) {
  for (;;) {
    Monitor.Lock();
    TWorker* Next = nullptr;
    for (auto& Worker : Pool)
      if (Worker->Sequence == NextToWrite && Worker->Done) Next = Worker.get();
    if (Next == nullptr && NextToWrite >= Until) {
      Monitor.Unlock();
      return;
    }
    if (Next == nullptr) {
      Monitor.Wait();
      Monitor.Unlock();
      continue;
    }
    Monitor.Unlock();
    // The worker holds its chunk until it is written: its buffer is read
    // here while it waits. Written or failed, the chunk is done with, and
    // the worker may take the next.
    struct TDone {
      TParallelDeflate& Owner;
      TWorker& Worker;
      ~TDone() {
        Owner.Monitor.Lock();
        Worker.Sequence = -1;
        ++Owner.NextToWrite;
        Owner.Monitor.WakeAll();
        Owner.Monitor.Unlock();
      }
    } Done{*this, *Next};
    Finish(*Next, Write);
  }
}

void TParallelDeflate::Submit(const unsigned char* Data, std::uint32_t Count, bool Last,
                              const TWrite& Write, const char* Operation) {
  if (Count == 0 && !Last) return;
  // The tail that the next hand-over's first chunk takes goes where the last
  // hand-over's first chunk found its own: that chunk must have been written.
  if (TailUser >= 0) WriteFinished(Write, TailUser + 1);
  const int Before = Tail;
  std::int64_t FirstOfThese = -1;
  std::uint32_t Offset = 0;
  do {
    std::uint32_t Length = Count - Offset;
    if (Length > ChunkBytes) Length = ChunkBytes;
    TJob Job;
    Job.Data = Data + Offset;
    Job.Count = Length;
    if (Offset == 0) {
      Job.Dictionary = Tails[Before].get();
      Job.DictionaryCount = TailCounts[Before];
    } else {
      const std::uint32_t Back = Offset < WindowBytes ? Offset : WindowBytes;
      Job.Dictionary = Data + Offset - Back;
      Job.DictionaryCount = Back;
    }
    Job.First = !FirstGiven;
    FirstGiven = true;
    Job.Last = Last && Offset + Length == Count;
    Job.Operation = Operation;
    Job.Sequence = NextSequence++;
    if (FirstOfThese < 0) FirstOfThese = Job.Sequence;
    if (Started.empty()) {
      // No workers: this thread deflates the chunk and writes it.
      TWorker& Own = *Pool.front();
      Own.Job = Job;
      Deflate(Own);
      ++NextToWrite;
      Finish(Own, Write);
    } else {
      Monitor.Lock();
      if (QueueHead > 0 && QueueHead == Queue.size()) {
        Queue.clear();
        QueueHead = 0;
      }
      Queue.push_back(Job);
      Monitor.WakeAll();
      Monitor.Unlock();
    }
    Offset += Length;
  } while (Offset < Count);
  bool Known = false;
  for (auto& [From, Sequence] : LastFrom)
    if (From == Data) {
      Sequence = NextSequence - 1;
      Known = true;
    }
  if (!Known) {
    if (LastFrom.size() >= 4) LastFrom.erase(LastFrom.begin());
    LastFrom.emplace_back(Data, NextSequence - 1);
  }
  if (!Last) {
    // The next hand-over's dictionary: this one's last 32 KiB (all of the
    // input so far, when shorter).
    const int After = 1 - Before;
    if (Count >= WindowBytes) {
      std::memcpy(Tails[After].get(), Data + Count - WindowBytes, WindowBytes);
      TailCounts[After] = WindowBytes;
    } else {
      const std::uint32_t Keep =
          TailCounts[Before] + Count > WindowBytes ? WindowBytes - Count : TailCounts[Before];
      std::memcpy(Tails[After].get(), Tails[Before].get() + TailCounts[Before] - Keep, Keep);
      if (Count > 0) std::memcpy(Tails[After].get() + Keep, Data, Count);
      TailCounts[After] = Keep + Count;
    }
    Tail = After;
    TailUser = FirstOfThese;
  }
  if (!Started.empty()) WriteFinished(Write, 0);
}

void TParallelDeflate::Release(const unsigned char* Data, const TWrite& Write) {
  std::int64_t Until = -1;
  for (const auto& [From, Sequence] : LastFrom)
    if (From == Data) Until = Sequence + 1;
  if (Until > 0) WriteFinished(Write, Until);
}

void TParallelDeflate::Drain(const TWrite& Write) { WriteFinished(Write, NextSequence); }

void TParallelDeflate::Trailer(unsigned char* Target) const {
  for (int I = 0; I < 4; ++I) Target[I] = static_cast<unsigned char>(Adler >> (24 - 8 * I));
}
