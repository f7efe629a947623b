// The crash model: what a crash or a power cut can leave behind at every
// point of a recorded run (plat::fault::StartRecording), under a plain POSIX
// model of what reaches the disk.
//
// From the record of the system calls that changed the disk, the checker
// builds, for every point of the run, the states a crash there could leave:
//   - what a flush (a file's data) or a directory sync (its names) made
//     durable before that point is there; a sync makes durable the names of
//     the directory synced, known by its identity, and of no other;
//   - of the name changes since their directory's last sync, any subset is
//     there (applied in their order);
//   - of each file's writes since its last flush, each is there whole, not at
//     all, or cut at a 4 KiB page boundary. Every write varied alone, all and
//     none, and a seeded sample of mixtures where the combinations explode.
// Each state is handed to a judge, which says what is wrong with the file
// that the output's name holds in it.
//
// It also checks that every change of a name happened under an exclusive
// lock on its directory (LockDirectory ... UnlockDirectory in the record),
// where another run could not act between a check and its change.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "seam/Fault.h"

namespace arktest {

using plat::TFileIdentity;
using plat::fault::TDiskEvent;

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

  std::int64_t Length() const;
  // The bytes [From, From + Count), with zeros where nothing was written.
  std::string Bytes(std::int64_t From, std::int64_t Count) const;
  std::string All() const { return Bytes(0, Length()); }
  // What tells this view apart from another of the same file.
  std::vector<std::int64_t> Key() const;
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
  // Before the run: the output's directory and name, and, if it existed, its
  // bytes (on the disk, all of them).
  TCrashChecker(TFileIdentity Directory, std::string OutName, const std::string* OldOutput);

  TCheckResult Check(const std::vector<TDiskEvent>& Record, const TJudge& Judge);

 private:
  struct TFile {
    std::string Durable;
    std::int64_t Version = 0;                // flushes so far
    std::vector<const TDiskEvent*> Pending;  // writes since the last flush
  };
  using TName = std::pair<TFileIdentity, std::string>;  // a directory, a name in it
  using TNames = std::map<TName, TFileIdentity>;

  std::string Apply(const TDiskEvent& E);
  static void ApplyName(const TDiskEvent& Op, TNames* To);
  std::vector<TFileView> ViewsOf(const TFileIdentity& Id);
  void CheckPoint(const TJudge& Judge, bool Final, std::size_t Point, TCheckResult* Result);
  std::uint32_t Random() { return static_cast<std::uint32_t>(Generator()); }

  TName Out;
  TNames Names;  // durable: name to file
  std::map<TFileIdentity, TFile> Files;
  std::vector<const TDiskEvent*> PendingNames;  // since their directory's last sync
  std::multiset<TFileIdentity> Locked;          // directories whose lock is held
  std::mt19937 Generator{20261216};
};

// The record with every event that Drop selects taken out.
std::vector<TDiskEvent> Without(const std::vector<TDiskEvent>& Record,
                                const std::function<bool(std::size_t, const TDiskEvent&)>& Drop);

// The identity of a directory (or file), by its name; all zero when it
// cannot be examined.
TFileIdentity IdentityOfPath(const std::string& Path);

}  // namespace arktest
