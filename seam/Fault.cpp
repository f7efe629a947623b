// The fault-injection seam (see Fault.h): counts, actions, the stepped clock
// and the record. Linked only into test builds, as part of arkplatform_faults.
// It makes no operating-system call of its own except reading the
// environment once and raising the signals a test asks for.
#include "seam/Fault.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace plat::fault {

namespace {

// The order here must be that of TOp: OpName indexes the table by the enum's value, and ParseOne
// casts a matching index back to TOp.
constexpr std::array<const char*, static_cast<std::size_t>(TOp::Count)> Names = {
    "CreateFileA",   "ReadFile",       "WriteFile",        "SetFilePointerEx",
    "GetFileSizeEx", "CloseHandle",    "DeleteFileA",      "MoveFileExA",
    "ConsoleLine",   "ConsoleFlush",   "FlushFileBuffers", "SyncDirectoryOf",
    "DeleteOwnFile", "StartThread",    "NameJudged",       "NameLocked",
    "FileCreated",   "FileBusy",       "DirectoryBusy",    "LockPause",
    "Unlinking",     "Renaming"};

// Lock guards every other field. The public functions that touch the state take it themselves and
// the mutex is not recursive, so none of them may call another while holding it.
struct TState {
  std::mutex Lock;
  bool EnvironmentRead = false;
  std::vector<TFault> Faults;
  std::array<std::uint32_t, static_cast<std::size_t>(TOp::Count)> Calls{};
  long double ClockStep = 0;
  long double ClockNext = 1000;
  bool Recording = false;
  std::vector<TDiskEvent> Record;
};

TState& State() {
  static TState* Instance = new TState;  // never destroyed: used up to exit
  return *Instance;
}

// Reads ARKPAK_FAULTS once. A malformed text ends the process: a test that
// meant to inject a fault must not pass without one.
void ReadEnvironment(TState& S) {
  // The caller holds S.Lock. The flag is set before the parse, so the variable is looked at once
  // even when it is unset or empty.
  if (S.EnvironmentRead) return;
  S.EnvironmentRead = true;
  const char* Text = std::getenv("ARKPAK_FAULTS");
  if (Text == nullptr || *Text == 0) return;
  std::string Problem;
  if (!ParseFaults(Text, &S.Faults, &S.ClockStep, &Problem)) {
    std::fprintf(stderr, "ARKPAK_FAULTS: %s\n", Problem.c_str());
    std::abort();
  }
}

// Reads decimal digits from *At and leaves *At on the first character not taken. False when there
// is no digit or the number exceeds 32 bits; testing after each digit keeps Result itself from
// overflowing.
bool ParseNumber(const std::string& Text, std::size_t* At, std::uint64_t* Value) {
  std::size_t Start = *At;
  std::uint64_t Result = 0;
  while (*At < Text.size() && Text[*At] >= '0' && Text[*At] <= '9') {
    Result = Result * 10 + static_cast<std::uint64_t>(Text[*At] - '0');
    if (Result > 0xffffffffu) return false;
    ++*At;
  }
  *Value = Result;
  return *At > Start;
}

// A step of the clock: digits with an optional fraction ("0.25"), above 0.
bool ParseStep(const std::string& Text, long double* Step) {
  long double Value = 0, Scale = 0;
  bool Digits = false;
  for (char C : Text) {
    // Scale is also the mark that the point was seen: 0 before it, then 1, 0.1, 0.01. For "0.25"
    // the fraction adds 0.1 * 2 and 0.01 * 5. A second point falls through to the rejection below.
    if (C == '.' && Scale == 0) {
      Scale = 1;
    } else if (C >= '0' && C <= '9') {
      Digits = true;
      if (Scale == 0) {
        Value = Value * 10 + (C - '0');
      } else {
        Scale /= 10;
        Value += Scale * (C - '0');
      }
    } else {
      return false;
    }
  }
  *Step = Value;
  return Digits && Value > 0;
}

bool ParseAction(const std::string& Item, std::size_t At, TFault* Fault) {
  const std::string Text = Item.substr(At);
  struct TNamed {
    const char* Name;
    TAction Action;
    int Signal;
  } const Named[] = {{"stop", TAction::Stop, 0},
                     {"SIGINT", TAction::Signal, SIGINT},
                     {"SIGTERM", TAction::Signal, SIGTERM},
                     {"SIGHUP", TAction::Signal, SIGHUP}};
  // The names are compared with the whole rest of the item, so "stop1" matches none of them and
  // then fails as a number.
  for (const TNamed& N : Named) {
    if (Text == N.Name) {
      Fault->Action = N.Action;
      Fault->Signal = N.Signal;
      return true;
    }
  }
  std::uint64_t Value = 0;
  if (!ParseNumber(Item, &At, &Value)) return false;
  Fault->Action = TAction::Fail;
  Fault->Error = static_cast<std::uint32_t>(Value);
  // "28" leaves Deliver at -1, while "0/1000" gives Error 0 and Deliver 1000.
  Fault->Deliver = -1;
  if (At < Item.size() && Item[At] == '/') {
    ++At;
    if (!ParseNumber(Item, &At, &Value)) return false;
    Fault->Deliver = static_cast<std::int64_t>(Value);
  }
  // Anything left after the number makes the item malformed.
  return At == Item.size();
}

// Problem gets the general message first, so each plain return of false already has its text; two
// later checks and the unknown name replace it with a closer one. It means something only when the
// result is false.
bool ParseOne(const std::string& Item, TFault* Fault, std::string* Problem) {
  *Problem = "malformed fault \"" + Item + "\"";
  std::size_t AtSign = Item.find('@');
  if (AtSign == std::string::npos) return false;
  std::string Name = Item.substr(0, AtSign);
  bool Known = false;
  for (std::size_t I = 0; I < Names.size(); ++I) {
    if (Name == Names[I]) {
      Fault->Op = static_cast<TOp>(I);
      Known = true;
    }
  }
  if (!Known) {
    *Problem = "unknown operation \"" + Name + "\"";
    return false;
  }
  std::size_t At = AtSign + 1;
  std::uint64_t Value = 0;
  // Check numbers calls from 1, so call 0 could never be hit.
  if (!ParseNumber(Item, &At, &Value) || Value == 0) return false;
  Fault->First = static_cast<std::uint32_t>(Value);
  Fault->Last = Fault->First;
  // "@2=" gives First 2 and Last 2, "@2..=" gives Last 0 (no end), and "@2..5=" gives Last 5.
  if (Item.compare(At, 2, "..") == 0) {
    At += 2;
    Fault->Last = 0;
    // A number too large also returns false here, but it leaves At on a digit, so the test for '='
    // below still rejects the item.
    if (ParseNumber(Item, &At, &Value)) {
      if (Value < Fault->First) return false;
      Fault->Last = static_cast<std::uint32_t>(Value);
    }
  }
  if (At >= Item.size() || Item[At] != '=') return false;
  if (!ParseAction(Item, At + 1, Fault)) return false;
  if (Fault->Action == TAction::Fail && Fault->Error == 0 && Fault->Deliver < 0) {
    *Problem = "fault \"" + Item + "\" neither fails nor shortens";
    return false;
  }
  // The comparison relies on TOp listing the points from NameJudged on, after every operation that
  // can fail.
  if (Fault->Action == TAction::Fail && Fault->Op >= TOp::NameJudged) {
    *Problem = "point \"" + Name + "\" cannot fail";
    return false;
  }
  return true;
}

}  // namespace

void Arm(const TFault& Fault) {
  TState& S = State();
  std::lock_guard<std::mutex> Guard(S.Lock);
  // Reading the environment first puts its faults ahead of those armed in-process, and the order
  // in the list decides which failure wins.
  ReadEnvironment(S);
  S.Faults.push_back(Fault);
}

TFault Failure(TOp Op, std::uint32_t First, std::uint32_t Last, std::uint32_t Error,
               std::int64_t Deliver) {
  TFault Fault;
  Fault.Op = Op;
  Fault.First = First;
  Fault.Last = Last;
  Fault.Error = Error;
  Fault.Deliver = Deliver;
  return Fault;
}

void OnCall(TOp Op, std::uint32_t Call, std::function<void()> Action) {
  TFault Fault;
  Fault.Op = Op;
  Fault.First = Fault.Last = Call;
  Fault.Action = TAction::Call;
  Fault.Callback = std::move(Action);
  // Arm takes the lock, so it must not be held here.
  Arm(Fault);
}

// The recorder is left as it is: a record being made goes on.
void Reset() {
  TState& S = State();
  std::lock_guard<std::mutex> Guard(S.Lock);
  S.EnvironmentRead = true;  // an explicit reset also drops the environment's faults
  S.Faults.clear();
  S.Calls.fill(0);
  S.ClockStep = 0;
  S.ClockNext = 1000;
}

std::uint32_t Calls(TOp Op) {
  TState& S = State();
  std::lock_guard<std::mutex> Guard(S.Lock);
  return S.Calls[static_cast<std::size_t>(Op)];
}

const char* OpName(TOp Op) {
  auto Index = static_cast<std::size_t>(Op);
  return Index < Names.size() ? Names[Index] : "?";
}

void SetClockStep(long double Step) {
  TState& S = State();
  std::lock_guard<std::mutex> Guard(S.Lock);
  // Were the environment read later, a Clock item in it would overwrite the step set here.
  ReadEnvironment(S);
  S.ClockStep = Step;
  S.ClockNext = 1000;
}

bool ParseFaults(const std::string& Text, std::vector<TFault>* Faults,
                 long double* ClockStep, std::string* Problem) {
  // Items collect in locals and are handed over only after the last one parses, so a malformed
  // text leaves *Faults and *ClockStep unchanged.
  std::vector<TFault> Parsed;
  long double Step = *ClockStep;
  std::size_t Start = 0;
  // With <=, an empty text or a trailing comma still yields one empty item, which ParseOne rejects
  // for want of an '@'.
  while (Start <= Text.size()) {
    std::size_t Comma = Text.find(',', Start);
    if (Comma == std::string::npos) Comma = Text.size();
    const std::string Item = Text.substr(Start, Comma - Start);
    if (Item.rfind("Clock=", 0) == 0) {
      if (!ParseStep(Item.substr(6), &Step)) {
        *Problem = "malformed clock step \"" + Item + "\"";
        return false;
      }
    } else {
      TFault Fault;
      if (!ParseOne(Item, &Fault, Problem)) return false;
      Parsed.push_back(Fault);
    }
    Start = Comma + 1;
  }
  Faults->insert(Faults->end(), Parsed.begin(), Parsed.end());
  *ClockStep = Step;
  return true;
}

// Counts one call of Op and returns the error code it must fail with, or 0. Count, when given,
// holds the bytes asked for and may come back smaller.
std::uint32_t Check(TOp Op, std::uint32_t* Count) {
  TState& S = State();
  // These are copies, so a callback may call Arm or Reset, which take the lock and change the
  // list.
  std::vector<TFault> Taken;  // the actions, taken once the state is let go
  std::uint32_t Error = 0;
  {
    std::lock_guard<std::mutex> Guard(S.Lock);
    ReadEnvironment(S);
    std::uint32_t Call = ++S.Calls[static_cast<std::size_t>(Op)];
    bool Decided = false;
    for (const TFault& Fault : S.Faults) {
      if (Fault.Op != Op || Call < Fault.First) continue;
      if (Fault.Last != 0 && Call > Fault.Last) continue;
      if (Fault.Action != TAction::Fail) {
        Taken.push_back(Fault);
        continue;
      }
      // The first matching failure decides, but the loop runs on to collect stops, signals and
      // callbacks armed after it.
      if (Decided) continue;
      Decided = true;
      if (Count != nullptr) {
        std::uint64_t Deliver = Fault.Deliver < 0 ? 0 : static_cast<std::uint64_t>(Fault.Deliver);
        // The count is only ever lowered: with 4096 asked, Deliver 1000 gives 1000 and Deliver
        // 5000 leaves 4096.
        if (Deliver < *Count) *Count = static_cast<std::uint32_t>(Deliver);
      }
      Error = Fault.Error;
    }
  }
  for (const TFault& Fault : Taken) {
    switch (Fault.Action) {
      case TAction::Stop:
        std::raise(SIGSTOP);
        break;
      case TAction::Signal:
        std::raise(Fault.Signal);
        break;
      case TAction::Call:
        if (Fault.Callback) Fault.Callback();
        break;
      // Never reached, as failures are not put in Taken; the case keeps the switch complete.
      case TAction::Fail:
        break;
    }
  }
  return Error;
}

long double Clock(long double Real) {
  TState& S = State();
  std::lock_guard<std::mutex> Guard(S.Lock);
  ReadEnvironment(S);
  if (S.ClockStep <= 0) return Real;
  // The reading is taken before the advance, so a step of 0.25 gives 1000, 1000.25, 1000.5.
  const long double Reading = S.ClockNext;
  S.ClockNext += S.ClockStep;
  return Reading;
}

void StartRecording() {
  TState& S = State();
  std::lock_guard<std::mutex> Guard(S.Lock);
  S.Record.clear();
  S.Recording = true;
}

std::vector<TDiskEvent> StopRecording() {
  TState& S = State();
  std::lock_guard<std::mutex> Guard(S.Lock);
  S.Recording = false;
  // The moved-from vector needs no reset here: Record adds nothing while Recording is false, and
  // StartRecording clears it.
  return std::move(S.Record);
}

bool Recording() {
  TState& S = State();
  std::lock_guard<std::mutex> Guard(S.Lock);
  return S.Recording;
}

void Record(TDiskEvent Event) {
  TState& S = State();
  std::lock_guard<std::mutex> Guard(S.Lock);
  // The flag is tested again under the lock, since recording may have stopped after the caller
  // asked Recording().
  if (S.Recording) S.Record.push_back(std::move(Event));
}

}  // namespace plat::fault
