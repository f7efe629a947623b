// What a crash or a power cut can leave behind, at every point of a real pack
// and a real restore, under a plain POSIX model of what reaches the disk
// (tests/CrashChecker.h).
//
// The run is the commands' own code, called in-process with the test build of
// the platform layer recording every system call that changed the disk, once
// it succeeded (creates, writes with their offsets and bytes, flushes,
// directory syncs with the identity of the directory synced, renames,
// deletes, the directory locks). The checker builds every state a crash could
// leave and checks each against what the user must be able to rely on.
//
// The checker must catch the orders that would break that trust: the record
// of the real run with the directory syncs taken out, with another directory
// synced in their place, without the directory locks, with the flush before
// the header (or before the rename) taken out, or without the placeholder's
// flush, is what the same code without that call would record, and the
// checker must fail on it.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <thread>
#include <utility>

#include <zlib.h>

#include "command/Pack.h"
#include "command/Restore.h"
#include "seam/Fault.h"
#include "tests/CrashChecker.h"
#include "tests/TestUtil.h"

namespace {

using namespace arktest;
using TKind = TDiskEvent::TKind;

// Inflates Stream; *Whole tells whether it was one complete zlib stream with
// its checksum and nothing after it. Damage is an answer here, not a test
// failure.
std::string InflateQuietly(const std::string& Stream, bool* Whole) {
  *Whole = false;
  std::string Out;
  z_stream Z{};
  if (inflateInit(&Z) != Z_OK) return Out;
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Stream.data()));
  Z.avail_in = static_cast<uInt>(Stream.size());
  char Buffer[1 << 16];
  int Result = Z_OK;
  while (Result == Z_OK) {
    Z.next_out = reinterpret_cast<Bytef*>(Buffer);
    Z.avail_out = sizeof Buffer;
    Result = inflate(&Z, Z_NO_FLUSH);
    Out.append(Buffer, sizeof Buffer - Z.avail_out);
    if (Result == Z_BUF_ERROR && Z.avail_in == 0) break;
  }
  *Whole = Result == Z_STREAM_END && Z.avail_in == 0;
  inflateEnd(&Z);
  return Out;
}

// The record as code that never syncs a directory would leave it.
std::vector<TDiskEvent> WithoutDirectorySyncs(const std::vector<TDiskEvent>& Record) {
  return Without(Record, [](std::size_t, const TDiskEvent& E) { return E.Kind == TKind::SyncDirectory; });
}

// The record as code that syncs Elsewhere in place of the output's directory
// would leave it.
std::vector<TDiskEvent> SyncingElsewhere(std::vector<TDiskEvent> Record,
                                         const TFileIdentity& Elsewhere) {
  for (TDiskEvent& E : Record)
    if (E.Kind == TKind::SyncDirectory) E.Directory = Elsewhere;
  return Record;
}

// The record as code that changes names without the directory's lock would
// leave it.
std::vector<TDiskEvent> WithoutDirectoryLocks(const std::vector<TDiskEvent>& Record) {
  return Without(Record, [](std::size_t, const TDiskEvent& E) {
    return E.Kind == TKind::LockDirectory || E.Kind == TKind::UnlockDirectory;
  });
}

// The record as code that leaves out its event Dropped (a flush, say) would
// leave it.
std::vector<TDiskEvent> WithoutEvent(const std::vector<TDiskEvent>& Record, std::size_t Dropped) {
  return Without(Record, [Dropped](std::size_t I, const TDiskEvent&) { return I == Dropped; });
}

// The index of the last flush of File before event Before.
std::size_t LastFlushBefore(const std::vector<TDiskEvent>& Record, const TFileIdentity& File,
                            std::size_t Before) {
  for (std::size_t I = Before; I-- > 0;)
    if (Record[I].Kind == TKind::Flush && Record[I].File == File) return I;
  ADD_FAILURE() << "no flush before event " << Before;
  return Record.size();
}

class FaultCrashStateTest : public TempDirTest {
 protected:
  void SetUp() override { plat::fault::Reset(); }
  void TearDown() override {
    plat::fault::StopRecording();
    plat::fault::Reset();
  }

  static void Report(const char* What, const TCheckResult& Result) {
    std::cout << What << ": " << Result.Points << " crash points, " << Result.States
              << " states built and checked" << (Result.Failure.empty() ? "" : "; failed ")
              << Result.Failure << "\n";
  }

  // Checks Record against Judge, with OutName the output's name in the test's
  // directory and Old its bytes before the run.
  TCheckResult Check(const char* What, const std::vector<TDiskEvent>& Record,
                     const std::string& OutName, const std::string& Old, const TJudge& Judge) {
    TCheckResult Result =
        TCrashChecker(IdentityOfPath(Dir.Path()), OutName, &Old).Check(Record, Judge);
    Report(What, Result);
    return Result;
  }

  // The orders that any run must not have: each derived record must fail.
  void ExpectTheCheckerCatchesWhatBreaksNames(const std::vector<TDiskEvent>& Record,
                                              const std::string& OutName,
                                              const std::string& Old, const TJudge& Judge) {
    // Without the directory sync, a crash after the run's success can leave
    // the old output, or none.
    EXPECT_NE(Check("without the directory sync", WithoutDirectorySyncs(Record), OutName, Old,
                    Judge).Failure,
              "")
        << "the checker missed a name that was never synced";
    // A sync of another directory (the working directory, say) keeps
    // nothing of the output's name.
    const TFileIdentity Elsewhere = IdentityOfPath(".");
    ASSERT_FALSE(Elsewhere == IdentityOfPath(Dir.Path()));
    EXPECT_NE(Check("syncing another directory", SyncingElsewhere(Record, Elsewhere), OutName,
                    Old, Judge).Failure,
              "")
        << "the checker missed a sync of the wrong directory";
    // A name changed without the directory's lock: another run could act
    // between the check and the change.
    EXPECT_NE(Check("without the directory locks", WithoutDirectoryLocks(Record), OutName, Old,
                    Judge).Failure,
              "")
        << "the checker missed a name changed outside its directory's lock";
  }

  // Two blocks and a bit of incompressible bytes: several stream writes.
  const std::string Data = RandomBytes(2 * ChunkSize + 1000, 77);
};

// Descriptor 0 of this process taken from Source until the end of the scope:
// the standard input of a pack of "-", called in-process.
class TStandardInputFrom {
 public:
  explicit TStandardInputFrom(int Source) : Saved(::dup(0)) {
    Taken = Saved >= 0 && Source >= 0 && ::dup2(Source, 0) == 0;
  }
  ~TStandardInputFrom() {
    if (Saved < 0) return;
    ::dup2(Saved, 0);
    ::close(Saved);
  }
  TStandardInputFrom(const TStandardInputFrom&) = delete;
  TStandardInputFrom& operator=(const TStandardInputFrom&) = delete;
  bool Taken = false;

 private:
  int Saved;
};

// A pack of a named file, and of standard input ("-") that is the same
// file redirected, or a pipe that holds its bytes: a crash at every moment
// of each leaves the same, and the checker catches the same wrong orders in
// each record.
TEST_F(FaultCrashStateTest, EveryCrashDuringAPackLeavesNothingTheOldOutputOrATrueArchive) {
  WriteFileBytes(At("in"), Data);
  enum class TSource { Named, RedirectedFile, Pipe };
  const std::pair<const char*, TSource> Sources[] = {
      {"pack", TSource::Named},
      {"pack of standard input, a file", TSource::RedirectedFile},
      {"pack of standard input, a pipe", TSource::Pipe}};
  for (const auto& [What, Source] : Sources) {
    SCOPED_TRACE(What);
    std::cout << What << ":\n";
    const std::string Old = "the old archive";
    WriteFileBytes(At("out.ark"), Old);
    std::map<std::vector<std::int64_t>, std::string> Verdicts;  // sound archives, by view
    // Nothing, the old output, an archive still unfinished (shorter than its
    // header, or the header 8), or a sound archive: a complete stream that
    // inflates to as many bytes as the header says, the input's first ones.
    // After the run's success, only the sound archive of the whole input.
    TJudge Judge = [&](const TFileView* File, bool Final) -> std::string {
      if (File == nullptr) return Final ? "no archive after success" : "";
      if (*File->Durable == Old && File->Writes.empty())
        return Final ? "the old output after success" : "";
      if (File->Length() < HeaderSize) return Final ? "an unfinished archive after success" : "";
      const std::int64_t Header = ArchiveHeader(File->Bytes(0, HeaderSize));
      if (Header == UnfinishedMark) return Final ? "an unfinished archive after success" : "";
      auto [Known, New] = Verdicts.try_emplace(File->Key());
      if (New) {
        const std::string Archive = File->All();
        bool Complete = false;
        const std::string Restored = InflateQuietly(Archive.substr(HeaderSize), &Complete);
        if (!Complete || static_cast<std::int64_t>(Restored.size()) != Header ||
            Restored != Data.substr(0, Restored.size()))
          Known->second = "a header of " + std::to_string(Header) +
                          " over a stream that does not hold those bytes";
      }
      if (!Known->second.empty()) return Known->second;
      if (Final && Header != static_cast<std::int64_t>(Data.size()))
        return "an archive of part of the input after success";
      return "";
    };

    std::vector<TDiskEvent> Record;
    if (Source == TSource::Named) {
      plat::fault::StartRecording();
      Pack(At("in"), At("out.ark"));
      Record = plat::fault::StopRecording();
    } else {
      // The pipe is fed by a thread while the pack reads it: the record
      // holds what changed the disk, which the reads' sizes do not change.
      int Ends[2] = {-1, -1};
      if (Source == TSource::Pipe) {
        ASSERT_EQ(::pipe2(Ends, O_CLOEXEC), 0);
      } else {
        Ends[0] = ::open(At("in").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(Ends[0], 0);
      }
      // A pack that stops early leaves the feeder a write that fails, not
      // a signal that ends the tests.
      const auto Before = ::signal(SIGPIPE, SIG_IGN);
      std::thread Feeder([&] {
        if (Ends[1] < 0) return;
        for (std::size_t Done = 0; Done < Data.size();) {
          const ssize_t Put = ::write(Ends[1], Data.data() + Done, Data.size() - Done);
          if (Put <= 0) break;
          Done += static_cast<std::size_t>(Put);
        }
        ::close(Ends[1]);
      });
      {
        TStandardInputFrom Input(Ends[0]);
        EXPECT_TRUE(Input.Taken);
        plat::fault::StartRecording();
        if (Input.Taken) Pack("-", At("out.ark"));
        Record = plat::fault::StopRecording();
      }
      ::close(Ends[0]);
      Feeder.join();
      ::signal(SIGPIPE, Before);
    }

    // The real order passes.
    TCheckResult Real = Check(What, Record, "out.ark", Old, Judge);
    EXPECT_EQ(Real.Failure, "");
    EXPECT_EQ(Real.Points, Record.size() + 1);
    EXPECT_GT(Real.States, 100u);

    ExpectTheCheckerCatchesWhatBreaksNames(Record, "out.ark", Old, Judge);

    // With the header rewritten before the stream is on the disk, a crash can
    // leave a header that claims bytes the stream does not hold.
    std::size_t HeaderWrite = Record.size();
    for (std::size_t I = 0; I < Record.size(); ++I)
      if (Record[I].Kind == TKind::Write && Record[I].Offset == 0 &&
          Record[I].Bytes == Int64LE(static_cast<std::int64_t>(Data.size())))
        HeaderWrite = I;
    ASSERT_LT(HeaderWrite, Record.size()) << "the header was never rewritten";
    const std::size_t StreamFlush = LastFlushBefore(Record, Record[HeaderWrite].File, HeaderWrite);
    EXPECT_NE(Check("pack with the header before the stream's flush",
                    WithoutEvent(Record, StreamFlush),
                    "out.ark", Old, Judge).Failure,
              "")
        << "the checker missed a header over an unflushed stream";

    // Without the placeholder's flush, the stream's first block can reach the
    // disk before the placeholder: a header of zeros over part of a stream.
    std::size_t PlaceholderFlush = Record.size();
    for (std::size_t I = 0; I < Record.size() && PlaceholderFlush == Record.size(); ++I)
      if (Record[I].Kind == TKind::Flush && Record[I].File == Record[HeaderWrite].File)
        PlaceholderFlush = I;
    EXPECT_NE(Check("pack without the placeholder's flush",
                    WithoutEvent(Record, PlaceholderFlush),
                    "out.ark", Old, Judge).Failure,
              "")
        << "the checker missed a header that never reached the disk";
  }
}

TEST_F(FaultCrashStateTest, EveryCrashDuringARestoreLeavesTheOldFileOrTheWholeNewOne) {
  WriteFileBytes(At("a.ark"), ArchiveOf(Data));
  const std::string Old = "the old output";
  WriteFileBytes(At("out"), Old);
  std::map<std::vector<std::int64_t>, bool> Whole;
  // The old file, or the whole restored one: never a part. After the run's
  // success, only the restored one.
  TJudge Judge = [&](const TFileView* File, bool Final) -> std::string {
    if (File == nullptr) return "no file under the output's name";
    if (*File->Durable == Old && File->Writes.empty())
      return Final ? "the old output after success" : "";
    if (File->Length() != static_cast<std::int64_t>(Data.size()))
      return "a restored file of " + std::to_string(File->Length()) + " bytes";
    auto [Known, New] = Whole.try_emplace(File->Key());
    if (New) Known->second = File->All() == Data;
    return Known->second ? "" : "a restored file with other bytes than the archive's";
  };

  plat::fault::StartRecording();
  Restore(At("a.ark"), At("out"));
  const std::vector<TDiskEvent> Record = plat::fault::StopRecording();

  TCheckResult Real = Check("restore", Record, "out", Old, Judge);
  EXPECT_EQ(Real.Failure, "");
  EXPECT_EQ(Real.Points, Record.size() + 1);

  ExpectTheCheckerCatchesWhatBreaksNames(Record, "out", Old, Judge);

  // Renamed before its bytes are on the disk: a crash can leave a part under
  // the output's name.
  std::size_t Rename = Record.size();
  for (std::size_t I = 0; I < Record.size(); ++I)
    if (Record[I].Kind == TKind::Rename) Rename = I;
  ASSERT_LT(Rename, Record.size()) << "the restored file was never renamed";
  const std::size_t Flush = LastFlushBefore(Record, Record[Rename].File, Rename);
  EXPECT_NE(Check("restore renamed before its flush",
                  WithoutEvent(Record, Flush),
                  "out", Old, Judge).Failure,
            "")
      << "the checker missed a rename before the flush";
}

}  // namespace
