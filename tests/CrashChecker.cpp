// The crash model; see CrashChecker.h.
#include "tests/CrashChecker.h"

#include <sys/stat.h>

#include <algorithm>

namespace arktest {

namespace {

using TKind = TDiskEvent::TKind;

// Cuts in ViewsOf fall on multiples of this counted from the start of the file, not from the start
// of the write.
constexpr std::int64_t Page = 4096;

}  // namespace

// A write extends the file only by the bytes it kept. With 100 durable bytes and a write at offset
// 4096, Kept 10 gives 4106, while Kept 0 leaves 100.
std::int64_t TFileView::Length() const {
  auto Length = static_cast<std::int64_t>(Durable->size());
  for (const TAppliedWrite& W : Writes)
    if (W.Kept > 0) Length = std::max(Length, W.Write->Offset + W.Kept);
  return Length;
}

// Pieces are laid down in order, durable bytes first, so a later write covers an earlier one where
// they overlap. Count must not be negative, as it becomes the size of the result.
std::string TFileView::Bytes(std::int64_t From, std::int64_t Count) const {
  std::string Result(static_cast<std::size_t>(Count), '\0');
  // Copies the part of a piece that falls inside the window. With From 10 and Count 10, ten bytes
  // at 5 give Begin 10 and End 15: Data[5..10) goes to Result[0..5).
  auto Put = [&](std::int64_t At, const char* Data, std::int64_t Size) {
    const std::int64_t Begin = std::max(At, From), End = std::min(At + Size, From + Count);
    if (Begin < End)
      std::copy(Data + (Begin - At), Data + (End - At), Result.begin() + (Begin - From));
  };
  Put(0, Durable->data(), static_cast<std::int64_t>(Durable->size()));
  for (const TAppliedWrite& W : Writes) Put(W.Write->Offset, W.Write->Bytes.data(), W.Kept);
  return Result;
}

// A flush rewrites Durable in place, so its address alone would not change; Version tells the
// contents apart. The address ties a key to the life of this checker.
std::vector<std::int64_t> TFileView::Key() const {
  std::vector<std::int64_t> Key{reinterpret_cast<std::intptr_t>(Durable), Version};
  for (const TAppliedWrite& W : Writes) Key.push_back(W.Kept);
  return Key;
}

// The old output: a file no event of the run names.
static const TFileIdentity OldFile{~std::uint64_t{0}, ~std::uint64_t{0}};

TCrashChecker::TCrashChecker(TFileIdentity Directory, std::string OutName,
                             const std::string* OldOutput)
    : Out(Directory, std::move(OutName)) {
  if (OldOutput != nullptr) {
    Names[Out] = OldFile;
    Files[OldFile].Durable = *OldOutput;
  }
}

// N events give N + 1 points, the first before any event. The members carry the state from event
// to event and are not reset, so one checker serves one run; they also keep pointers into Record,
// which must stay unmoved meanwhile.
TCheckResult TCrashChecker::Check(const std::vector<TDiskEvent>& Record, const TJudge& Judge) {
  TCheckResult Result;
  for (std::size_t Point = 0; Point <= Record.size() && Result.Failure.empty(); ++Point) {
    if (Point > 0) {
      const std::string Wrong = Apply(Record[Point - 1]);
      if (!Wrong.empty()) {
        Result.Failure = "event " + std::to_string(Point) + ": " + Wrong;
        break;
      }
    }
    ++Result.Points;
    CheckPoint(Judge, Point == Record.size(), Point, &Result);
  }
  return Result;
}

// Writes and name changes are only queued here; Flush and SyncDirectory alone move them into the
// durable state. A text returned means that the record broke the locking rule.
std::string TCrashChecker::Apply(const TDiskEvent& E) {
  switch (E.Kind) {
    case TKind::Write:
      Files[E.File].Pending.push_back(&E);
      break;
    case TKind::Flush: {
      TFile& F = Files[E.File];
      // Replays the pending writes whole and in order. All() builds a new string before the
      // assignment, so the view can read the very Durable that is then replaced.
      TFileView View{&F.Durable, F.Version, {}};
      for (const TDiskEvent* W : F.Pending)
        View.Writes.push_back({W, static_cast<std::int64_t>(W->Bytes.size())});
      F.Durable = View.All();
      ++F.Version;
      F.Pending.clear();
      break;
    }
    case TKind::Create:
    case TKind::Delete:
    case TKind::Rename:
      if (Locked.count(E.Directory) == 0 ||
          (E.Kind == TKind::Rename && Locked.count(E.NewDirectory) == 0))
        return "\"" + E.Name + "\" changed outside its directory's lock";
      if (E.Kind == TKind::Create) Files[E.File];  // a new, empty file
      PendingNames.push_back(&E);
      break;
    case TKind::SyncDirectory: {
      // The names of this directory become durable; the others stay pending.
      std::vector<const TDiskEvent*> Still;
      for (const TDiskEvent* Op : PendingNames) {
        // A rename between two directories stays pending through a sync of either one, so
        // CheckPoint goes on trying states without it.
        const bool Here = Op->Directory == E.Directory &&
                          (Op->Kind != TKind::Rename || Op->NewDirectory == E.Directory);
        if (Here)
          ApplyName(*Op, &Names);
        else
          Still.push_back(Op);
      }
      PendingNames = std::move(Still);
      break;
    }
    case TKind::LockDirectory:
      Locked.insert(E.Directory);
      break;
    case TKind::UnlockDirectory: {
      // Erasing by iterator gives back one hold; erasing by value would drop all holds on the same
      // directory from the multiset.
      auto It = Locked.find(E.Directory);
      if (It == Locked.end()) return "a directory unlocked that was not locked";
      Locked.erase(It);
      break;
    }
    case TKind::Close:
    case TKind::StartWriteBack:
    case TKind::WaitWriteBack:
      break;
  }
  return "";
}

// A rename takes the file from the event, not from the old name's entry, so it also works in a
// subset that left out the Create before it. Erasing first keeps a rename onto the same name from
// losing it.
void TCrashChecker::ApplyName(const TDiskEvent& Op, TNames* To) {
  switch (Op.Kind) {
    case TKind::Create:
      (*To)[{Op.Directory, Op.Name}] = Op.File;
      break;
    case TKind::Delete:
      To->erase({Op.Directory, Op.Name});
      break;
    case TKind::Rename:
      To->erase({Op.Directory, Op.Name});
      (*To)[{Op.NewDirectory, Op.NewName}] = Op.File;
      break;
    default:
      break;
  }
}

// A choice holds one kept length per pending write. Three writes give at most 2 + 18 + 24 = 44
// choices before duplicates go. The views point into Files and the record, so they are used before
// the next Apply.
std::vector<TFileView> TCrashChecker::ViewsOf(const TFileIdentity& Id) {
  const TFile& F = Files[Id];
  const std::size_t N = F.Pending.size();
  // Picks a random page boundary inside the write. At offset 1000 with 10000 bytes, First is 4096
  // and Pages is 2, so the cut keeps 3096 or 7192 bytes.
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
  // Duplicates are common: with one pending write, One and Prefix are equal, and a Kept of 0
  // repeats None. Removing them spares the judge the same state twice.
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

void TCrashChecker::CheckPoint(const TJudge& Judge, bool Final, std::size_t Point,
                               TCheckResult* Result) {
  // Bounds the work to 4096 subsets: the oldest twelve changes are varied, and later ones count as
  // not there.
  const std::size_t Ops = std::min<std::size_t>(PendingNames.size(), 12);
  for (std::uint32_t Subset = 0; Subset < (1u << Ops); ++Subset) {
    TNames Now = Names;
    for (std::size_t I = 0; I < Ops; ++I)
      if ((Subset >> I) & 1u) ApplyName(*PendingNames[I], &Now);
    auto Found = Now.find(Out);
    std::vector<TFileView> Views;
    if (Found != Now.end()) Views = ViewsOf(Found->second);
    // A missing output is a state too, judged once with nullptr.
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

// Drop sees the index in the full record, not among the events kept.
std::vector<TDiskEvent> Without(const std::vector<TDiskEvent>& Record,
                                const std::function<bool(std::size_t, const TDiskEvent&)>& Drop) {
  std::vector<TDiskEvent> Kept;
  for (std::size_t I = 0; I < Record.size(); ++I)
    if (!Drop(I, Record[I])) Kept.push_back(Record[I]);
  return Kept;
}

TFileIdentity IdentityOfPath(const std::string& Path) {
  struct stat Info {};
  if (::stat(Path.c_str(), &Info) != 0) return {};
  return {static_cast<std::uint64_t>(Info.st_dev), static_cast<std::uint64_t>(Info.st_ino)};
}

}  // namespace arktest
