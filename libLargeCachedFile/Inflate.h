// TInflater: the read-back's decompressor, one engine behind one door.
//
// Two engines decode the archive's zlib stream: ISA-L's inflate with its
// zlib wrapper (the fast one, where the build has ISA-L), and zlib's own
// inflate (everywhere; the only one on Windows, or chosen by the build
// option ARKPAK_INFLATE_ZLIB). Which one a build runs is decided here and
// in this folder's CMakeLists.txt, nowhere else: TLargeCachedFile sees the
// same outcomes and the same counters whichever decodes.
//
// The verdicts are zlib's to the letter. ISA-L takes only streams whose
// header zlib would take with nothing left to judge (deflate, a 32 KiB
// window, no preset dictionary): any other header goes to zlib, which alone
// knows how a smaller window is enforced. And a stream that ISA-L refuses is
// not refused yet: Step answers Refused, and the read-back decodes it again
// with zlib from its first byte (UseZlib), so that a damaged archive fails
// exactly where and how zlib fails it. A stream both take gives the same
// bytes; a differential fuzz target (fuzz/) holds the two to this.
//
// Ownership: the object owns ISA-L's state; zlib's state lives in the
// z_stream the caller passes (its next_in, avail_in, next_out, avail_out,
// total_in and total_out are the counters for both engines).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>

// What one step of decoding came to: the one list of inflate's outcomes.
enum class TInflateOutcome : std::uint8_t {
  Progress,   // bytes were taken or given; more input or room is wanted
  StreamEnd,  // the stream's end is decoded and its Adler-32 matched
  NeedDict,   // the header asks for a preset dictionary
  Failed,     // damaged or foreign data, a checksum that does not match
  Refused,    // ISA-L refused the stream: decode it again with zlib (UseZlib)
  NoMemory,   // zlib could not have the memory it needed (its window): no verdict
};

// What setting a decompressor up came to.
enum class TInflateStart : std::uint8_t {
  Ready,     // set up: Step may follow
  NoMemory,  // memory ran out (ISA-L's state, or zlib's Z_MEM_ERROR)
  Refused,   // zlib refused for another reason (a version it does not take)
};

// The engines a build can hold.
enum class TInflateEngine : std::uint8_t { Zlib, Isal };

// The engine this build decodes with (ISA-L where the build has it).
TInflateEngine BuiltInflateEngine();

// For the differential tests only (the programs never call it): every
// decompressor set up afterwards starts with Engine, when this build has it.
// Returns false, changing nothing, when it has not.
[[nodiscard]] bool ChooseInflateEngine(TInflateEngine Engine);

// The banner's words for the engine beyond zlib: "ISA-L 2.30.0 by Intel
// Corporation", or empty when zlib decodes.
std::string InflateEngineCredit();

class TInflater {
 public:
  TInflater();
  ~TInflater();  // releases ISA-L's state; the caller ends zlib's (End)
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;

  // Sets Stream up for decoding a new zlib stream (RFC 1950) with zlib's
  // default window and its own memory functions, and takes ISA-L's state.
  // Anything but Ready leaves nothing held.
  [[nodiscard]] TInflateStart Begin(z_stream& Stream, const char* Version);

  // Decodes from Stream.next_in/avail_in into next_out/avail_out, moving
  // them and total_in/total_out on, as one call of zlib's inflate does.
  // Call with avail_out above 0. With avail_in 0 the engine gives what it
  // still holds (the rest of a match, bits it read ahead), or moves nothing
  // (Progress with the counters unchanged). ISA-L gives back the bytes it
  // read ahead past the stream's end, so at StreamEnd avail_in is above 0
  // exactly when bytes follow the stream.
  [[nodiscard]] TInflateOutcome Step(z_stream& Stream);

  // After Refused: zlib decodes from now on, from a fresh state with
  // total_in and total_out 0; the caller hands it the stream from its first
  // byte. False when zlib cannot be set up again.
  [[nodiscard]] bool UseZlib(z_stream& Stream);

  // Whether ISA-L decodes the stream (its header taken, not refused): then
  // a failure is not ISA-L's to judge (UseZlib).
  bool Fast() const { return Kind == TKind::Isal; }

  // Ends the stream (zlib's state freed); Begin may follow.
  void End(z_stream& Stream);

 private:
  struct TIsal;
  std::unique_ptr<TIsal> Isal;  // ISA-L's state, when the build has it
  bool Started = false;         // Begin succeeded and End has not run
  // Which engine decodes this stream; Undecided until the header is seen.
  enum class TKind : std::uint8_t { Undecided, Zlib, Isal } Kind = TKind::Undecided;

  TInflateOutcome StepZlib(z_stream& Stream);
  TInflateOutcome StepIsal(z_stream& Stream);
};
