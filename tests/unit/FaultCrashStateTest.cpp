// What a crash or a power cut can leave behind, at every point of a real pack
// and a real restore, under a plain POSIX model of what reaches the disk.
//
// The run is the commands' own code, called in-process with the test build of
// the platform layer recording every call that changes the disk (Fault.h):
// creates, writes with their offsets and bytes, flushes, directory syncs,
// renames, deletes, closes. From that record the checker builds, for every
// point of the run, the states a crash there could leave:
//   - what a flush (a file's data) or a directory sync (its names) made
//     durable before that point is there;
//   - of the directory operations since the last directory sync, any subset
//     is there (applied in their order);
//   - of each file's writes since its last flush, each is there whole, not at
//     all, or cut at a 4 KiB page boundary. Every write varied alone, all and
//     none, and a seeded sample of mixtures where the combinations explode.
// and checks each state against what the user must be able to rely on.
//
// The checker must catch the orders that would break that trust: the record
// of the real run, with the directory syncs, the flush before the header
// (or before the rename), or the placeholder's flush taken out, is what the
// same code without that call would record, and the checker must fail on it.
#include <algorithm>
#include <iostream>
#include <map>
#include <random>
#include <set>

#include <zlib.h>

#include "command/Pack.h"
#include "command/Restore.h"
#include "platform/Fault.h"
#include "tests/TestUtil.h"

namespace {

using namespace arktest;
using plat::fault::TDiskEvent;
using TKind = TDiskEvent::TKind;

constexpr std::int64_t Page = 4096;
constexpr std::size_t ChunkSize = 7340032;

std::string BaseName(const std::string& Path) {
  const std::string::size_type Slash = Path.find_last_of('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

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

// One write as a crash leaves it: its first Kept bytes (0: none of it).
struct TAppliedWrite {
  const TDiskEvent* Write;
  std::int64_t Kept;
};

// A file as a crash leaves it: the durable bytes, then the writes since.
struct TFileView {
  const std::string* Durable;
  std::int64_t Version;  // of Durable: it changes with each flush
  std::vector<TAppliedWrite> Writes;

  std::int64_t Length() const {
    auto Length = static_cast<std::int64_t>(Durable->size());
    for (const TAppliedWrite& W : Writes)
      if (W.Kept > 0) Length = std::max(Length, W.Write->Offset + W.Kept);
    return Length;
  }
  // The bytes [From, From + Count), with zeros where nothing was written.
  std::string Bytes(std::int64_t From, std::int64_t Count) const {
    std::string Result(static_cast<std::size_t>(Count), '\0');
    auto Put = [&](std::int64_t At, const char* Data, std::int64_t Size) {
      const std::int64_t Begin = std::max(At, From), End = std::min(At + Size, From + Count);
      if (Begin < End)
        std::copy(Data + (Begin - At), Data + (End - At), Result.begin() + (Begin - From));
    };
    Put(0, Durable->data(), static_cast<std::int64_t>(Durable->size()));
    for (const TAppliedWrite& W : Writes) Put(W.Write->Offset, W.Write->Bytes.data(), W.Kept);
    return Result;
  }
  std::string All() const { return Bytes(0, Length()); }
  // What tells this view apart from another of the same file.
  std::vector<std::int64_t> Key() const {
    std::vector<std::int64_t> Key{reinterpret_cast<std::intptr_t>(Durable), Version};
    for (const TAppliedWrite& W : Writes) Key.push_back(W.Kept);
    return Key;
  }
};

// Judges the file that the output's name holds after a crash (nullptr: no
// file of that name). Final: the run had ended with success. Returns an
// empty text, or what is wrong.
using TJudge = std::function<std::string(const TFileView* File, bool Final)>;

struct TCheckResult {
  std::size_t Points = 0;
  std::size_t States = 0;
  std::string Failure;  // the first state that failed, described
};

class TCrashChecker {
 public:
  // Before the run: the output's name and, if it existed, its bytes.
  TCrashChecker(std::string OutName, const std::string* OldOutput)
      : Out(std::move(OutName)) {
    if (OldOutput != nullptr) {
      Names[Out] = OldFile;
      Files[OldFile].Durable = *OldOutput;
    }
  }

  TCheckResult Check(const std::vector<TDiskEvent>& Record, const TJudge& Judge) {
    TCheckResult Result;
    for (std::size_t Point = 0; Point <= Record.size() && Result.Failure.empty(); ++Point) {
      if (Point > 0) Apply(Record[Point - 1]);
      ++Result.Points;
      CheckPoint(Judge, Point == Record.size(), Point, &Result);
    }
    return Result;
  }

 private:
  static constexpr std::uint64_t OldFile = ~std::uint64_t{0};

  struct TFile {
    std::string Durable;
    std::int64_t Version = 0;                // flushes so far
    std::vector<const TDiskEvent*> Pending;  // writes since the last flush
  };

  void Apply(const TDiskEvent& E) {
    switch (E.Kind) {
      case TKind::Write:
        Files[E.File].Pending.push_back(&E);
        break;
      case TKind::Flush: {
        TFile& F = Files[E.File];
        TFileView View{&F.Durable, F.Version, {}};
        for (const TDiskEvent* W : F.Pending)
          View.Writes.push_back({W, static_cast<std::int64_t>(W->Bytes.size())});
        F.Durable = View.All();
        ++F.Version;
        F.Pending.clear();
        break;
      }
      case TKind::Create:
        Files[E.File];  // a new, empty file
        PendingNames.push_back(&E);
        break;
      case TKind::Delete:
      case TKind::Rename:
        PendingNames.push_back(&E);
        break;
      case TKind::SyncDirectory:
        for (const TDiskEvent* Op : PendingNames) ApplyName(*Op, &Names);
        PendingNames.clear();
        break;
      case TKind::Close:
        break;
    }
  }

  static void ApplyName(const TDiskEvent& Op, std::map<std::string, std::uint64_t>* To) {
    switch (Op.Kind) {
      case TKind::Create:
        (*To)[BaseName(Op.Name)] = Op.File;
        break;
      case TKind::Delete:
        To->erase(BaseName(Op.Name));
        break;
      case TKind::Rename:
        To->erase(BaseName(Op.Name));
        (*To)[BaseName(Op.NewName)] = Op.File;
        break;
      default:
        break;
    }
  }

  // The views of file Id a crash can leave: each pending write whole, absent
  // or cut at a page boundary; all whole, all absent, each varied alone, and
  // a seeded sample of mixtures.
  std::vector<TFileView> ViewsOf(std::uint64_t Id) {
    const TFile& F = Files[Id];
    const std::size_t N = F.Pending.size();
    auto Cut = [&](std::size_t I) {
      const TDiskEvent& W = *F.Pending[I];
      const auto Size = static_cast<std::int64_t>(W.Bytes.size());
      // The page boundaries strictly inside the write.
      const std::int64_t First = (W.Offset / Page + 1) * Page;
      if (First >= W.Offset + Size) return Size / 2;  // within one page: as a half
      const std::int64_t Pages = (W.Offset + Size - 1 - First) / Page + 1;
      return First + Page * static_cast<std::int64_t>(Random() % Pages) - W.Offset;
    };
    auto Whole = [&](std::size_t I) { return static_cast<std::int64_t>(F.Pending[I]->Bytes.size()); };
    std::vector<std::vector<std::int64_t>> Choices;
    std::vector<std::int64_t> All(N), None(N, 0);
    for (std::size_t I = 0; I < N; ++I) All[I] = Whole(I);
    Choices.push_back(All);
    if (N > 0) Choices.push_back(None);
    for (std::size_t I = 0; I < N; ++I) {
      for (std::int64_t Kept : {std::int64_t{0}, Cut(I), Cut(I)}) {
        std::vector<std::int64_t> One = All;
        One[I] = Kept;
        Choices.push_back(One);
        std::vector<std::int64_t> Prefix = All;  // what came later not yet there
        Prefix[I] = Kept;
        for (std::size_t J = I + 1; J < N; ++J) Prefix[J] = 0;
        Choices.push_back(Prefix);
      }
    }
    for (int Sample = 0; N > 1 && Sample < 24; ++Sample) {
      std::vector<std::int64_t> Mix(N);
      for (std::size_t I = 0; I < N; ++I) {
        const std::uint32_t Pick = Random() % 3;
        Mix[I] = Pick == 0 ? 0 : Pick == 1 ? Whole(I) : Cut(I);
      }
      Choices.push_back(Mix);
    }
    std::sort(Choices.begin(), Choices.end());
    Choices.erase(std::unique(Choices.begin(), Choices.end()), Choices.end());
    std::vector<TFileView> Views;
    for (const std::vector<std::int64_t>& Choice : Choices) {
      TFileView View{&F.Durable, F.Version, {}};
      for (std::size_t I = 0; I < N; ++I) View.Writes.push_back({F.Pending[I], Choice[I]});
      Views.push_back(std::move(View));
    }
    return Views;
  }

  void CheckPoint(const TJudge& Judge, bool Final, std::size_t Point, TCheckResult* Result) {
    const std::size_t Ops = std::min<std::size_t>(PendingNames.size(), 12);
    for (std::uint32_t Subset = 0; Subset < (1u << Ops); ++Subset) {
      std::map<std::string, std::uint64_t> Now = Names;
      for (std::size_t I = 0; I < Ops; ++I)
        if ((Subset >> I) & 1u) ApplyName(*PendingNames[I], &Now);
      auto Found = Now.find(Out);
      std::vector<TFileView> Views;
      if (Found != Now.end()) Views = ViewsOf(Found->second);
      const std::size_t Count = Views.empty() ? 1 : Views.size();
      for (std::size_t V = 0; V < Count; ++V) {
        ++Result->States;
        std::string Wrong = Judge(Views.empty() ? nullptr : &Views[V], Final);
        if (!Wrong.empty()) {
          Result->Failure = "after event " + std::to_string(Point) + ", directory subset " +
                            std::to_string(Subset) + ": " + Wrong;
          return;
        }
      }
    }
  }

  std::uint32_t Random() { return static_cast<std::uint32_t>(Generator()); }

  std::string Out;
  std::map<std::string, std::uint64_t> Names;  // durable: name to file
  std::map<std::uint64_t, TFile> Files;
  std::vector<const TDiskEvent*> PendingNames;  // since the last directory sync
  std::mt19937 Generator{20261216};
};

// The record with every event that Drop selects taken out.
std::vector<TDiskEvent> Without(const std::vector<TDiskEvent>& Record,
                                const std::function<bool(std::size_t, const TDiskEvent&)>& Drop) {
  std::vector<TDiskEvent> Kept;
  for (std::size_t I = 0; I < Record.size(); ++I)
    if (!Drop(I, Record[I])) Kept.push_back(Record[I]);
  return Kept;
}

// The record as code that never syncs a directory would leave it.
std::vector<TDiskEvent> WithoutDirectorySyncs(const std::vector<TDiskEvent>& Record) {
  return Without(Record, [](std::size_t, const TDiskEvent& E) { return E.Kind == TKind::SyncDirectory; });
}

// The index of the last flush of File before event Before.
std::size_t LastFlushBefore(const std::vector<TDiskEvent>& Record, std::uint64_t File,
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

  // Two blocks and a bit of incompressible bytes: several stream writes.
  const std::string Data = RandomBytes(2 * ChunkSize + 1000, 77);
};

TEST_F(FaultCrashStateTest, EveryCrashDuringAPackLeavesNothingTheOldOutputOrATrueArchive) {
  WriteFileBytes(At("in"), Data);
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
    if (File->Length() < 8) return Final ? "an unfinished archive after success" : "";
    const std::int64_t Header = ArchiveHeader(File->Bytes(0, 8));
    if (Header == 8) return Final ? "an unfinished archive after success" : "";
    auto [Known, New] = Verdicts.try_emplace(File->Key());
    if (New) {
      const std::string Archive = File->All();
      bool Complete = false;
      const std::string Restored = InflateQuietly(Archive.substr(8), &Complete);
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

  plat::fault::StartRecording();
  Pack(At("in"), At("out.ark"));
  const std::vector<TDiskEvent> Record = plat::fault::StopRecording();

  // The real order passes.
  ::testing::Test::RecordProperty("pack_events", static_cast<int>(Record.size()));
  TCheckResult Real = TCrashChecker("out.ark", &Old).Check(Record, Judge);
  Report("pack", Real);
  EXPECT_EQ(Real.Failure, "");
  EXPECT_EQ(Real.Points, Record.size() + 1);
  EXPECT_GT(Real.States, 100u);

  // Without the directory sync, a crash after the run's success can leave
  // the old output, or none.
  TCheckResult NoSync = TCrashChecker("out.ark", &Old).Check(
      WithoutDirectorySyncs(Record),
      Judge);
  Report("pack without the directory sync", NoSync);
  EXPECT_NE(NoSync.Failure, "") << "the checker missed a name that was never synced";

  // With the header rewritten before the stream is on the disk, a crash can
  // leave a header that claims bytes the stream does not hold.
  std::size_t HeaderWrite = Record.size();
  for (std::size_t I = 0; I < Record.size(); ++I)
    if (Record[I].Kind == TKind::Write && Record[I].Offset == 0 &&
        Record[I].Bytes == Int64LE(static_cast<std::int64_t>(Data.size())))
      HeaderWrite = I;
  ASSERT_LT(HeaderWrite, Record.size()) << "the header was never rewritten";
  const std::size_t StreamFlush = LastFlushBefore(Record, Record[HeaderWrite].File, HeaderWrite);
  TCheckResult EarlyHeader = TCrashChecker("out.ark", &Old).Check(
      Without(Record, [&](std::size_t I, const TDiskEvent&) { return I == StreamFlush; }), Judge);
  Report("pack with the header before the stream's flush", EarlyHeader);
  EXPECT_NE(EarlyHeader.Failure, "") << "the checker missed a header over an unflushed stream";

  // Without the placeholder's flush, the stream's first block can reach the
  // disk before the placeholder: a header of zeros over part of a stream.
  std::size_t PlaceholderFlush = Record.size();
  for (std::size_t I = 0; I < Record.size() && PlaceholderFlush == Record.size(); ++I)
    if (Record[I].Kind == TKind::Flush && Record[I].File == Record[HeaderWrite].File)
      PlaceholderFlush = I;
  TCheckResult NoPlaceholder = TCrashChecker("out.ark", &Old).Check(
      Without(Record, [&](std::size_t I, const TDiskEvent&) { return I == PlaceholderFlush; }),
      Judge);
  Report("pack without the placeholder's flush", NoPlaceholder);
  EXPECT_NE(NoPlaceholder.Failure, "") << "the checker missed a header that never reached the disk";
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

  TCheckResult Real = TCrashChecker("out", &Old).Check(Record, Judge);
  Report("restore", Real);
  EXPECT_EQ(Real.Failure, "");
  EXPECT_EQ(Real.Points, Record.size() + 1);

  TCheckResult NoSync = TCrashChecker("out", &Old).Check(
      WithoutDirectorySyncs(Record),
      Judge);
  Report("restore without the directory sync", NoSync);
  EXPECT_NE(NoSync.Failure, "") << "the checker missed a rename that was never synced";

  // Renamed before its bytes are on the disk: a crash can leave a part under
  // the output's name.
  std::size_t Rename = Record.size();
  for (std::size_t I = 0; I < Record.size(); ++I)
    if (Record[I].Kind == TKind::Rename) Rename = I;
  ASSERT_LT(Rename, Record.size()) << "the restored file was never renamed";
  const std::size_t Flush = LastFlushBefore(Record, Record[Rename].File, Rename);
  TCheckResult EarlyRename = TCrashChecker("out", &Old).Check(
      Without(Record, [&](std::size_t I, const TDiskEvent&) { return I == Flush; }), Judge);
  Report("restore renamed before its flush", EarlyRename);
  EXPECT_NE(EarlyRename.Failure, "") << "the checker missed a rename before the flush";
}

}  // namespace
