// TInflater: zlib's inflate everywhere, ISA-L's where the build has it
// (ARKPAK_HAVE_ISAL, set by this folder's CMakeLists.txt).
#include "libLargeCachedFile/Inflate.h"

#include <new>

#ifdef ARKPAK_HAVE_ISAL
#include <isa-l.h>
#include <isa-l/igzip_lib.h>
#endif

namespace {

#ifdef ARKPAK_HAVE_ISAL
TInflateEngine Chosen = TInflateEngine::Isal;
#else
TInflateEngine Chosen = TInflateEngine::Zlib;
#endif

#ifdef ARKPAK_HAVE_ISAL
// A zlib header (RFC 1950) that ISA-L judges as zlib does: its check value
// right, the deflate method, the 32 KiB window that zlib's default takes
// (CMF 0x78, as every deflate of ours writes), and no preset dictionary.
// zlib enforces a smaller window than its own by where its calls' outputs
// begin and end, and refuses a larger one; ISA-L does neither, so any other
// header is zlib's to judge.
bool PlainHeader(const unsigned char* Header) {
  constexpr unsigned char Deflate32K = 0x78;
  constexpr unsigned char PresetDictionary = 0x20;
  return Header[0] == Deflate32K && (Header[0] * 256 + Header[1]) % 31 == 0 &&
         (Header[1] & PresetDictionary) == 0;
}
#endif

TInflateOutcome ZlibOutcome(int Result) {
  switch (Result) {
    case Z_OK:
      return TInflateOutcome::Progress;
    case Z_STREAM_END:
      return TInflateOutcome::StreamEnd;
    case Z_NEED_DICT:
      return TInflateOutcome::NeedDict;
    case Z_MEM_ERROR:
      return TInflateOutcome::NoMemory;
    default:
      // Z_DATA_ERROR, Z_STREAM_ERROR, and Z_BUF_ERROR, which cannot come
      // with input and room at hand: no step forward.
      return TInflateOutcome::Failed;
  }
}

}  // namespace

TInflateEngine BuiltInflateEngine() {
#ifdef ARKPAK_HAVE_ISAL
  return TInflateEngine::Isal;
#else
  return TInflateEngine::Zlib;
#endif
}

bool ChooseInflateEngine(TInflateEngine Engine) {
  if (Engine == TInflateEngine::Isal && BuiltInflateEngine() != TInflateEngine::Isal) return false;
  Chosen = Engine;
  return true;
}

std::string InflateEngineCredit() {
#ifdef ARKPAK_HAVE_ISAL
  return "ISA-L " + std::to_string(ISAL_MAJOR_VERSION) + "." + std::to_string(ISAL_MINOR_VERSION) +
         "." + std::to_string(ISAL_PATCH_VERSION) + " by Intel Corporation";
#else
  return std::string();
#endif
}

#ifdef ARKPAK_HAVE_ISAL
struct TInflater::TIsal {
  inflate_state State;
  // Bytes that ISA-L read ahead past the stream's end in an earlier step,
  // handed back through Stream.next_in when no later byte is at hand.
  unsigned char Past[sizeof(std::uint64_t)];
};
#else
struct TInflater::TIsal {};
#endif

TInflater::TInflater() = default;
TInflater::~TInflater() = default;

TInflateStart TInflater::Begin(z_stream& Stream, const char* Version) {
  End(Stream);
  Stream = z_stream{};  // null allocators: zlib's own memory functions
#ifdef ARKPAK_HAVE_ISAL
  if (Chosen == TInflateEngine::Isal && !Isal) {
    Isal.reset(new (std::nothrow) TIsal);
    if (!Isal) return TInflateStart::NoMemory;
  }
#endif
  // zlib's state is set up whatever decodes: it judges a stream ISA-L does
  // not take, and one it refuses. Its window is only taken when it decodes.
  const int Result = inflateInit_(&Stream, Version, static_cast<int>(sizeof(z_stream)));
  if (Result == Z_MEM_ERROR) return TInflateStart::NoMemory;
  if (Result != Z_OK) return TInflateStart::Refused;
  Kind = Chosen == TInflateEngine::Isal ? TKind::Undecided : TKind::Zlib;
  Started = true;
  return TInflateStart::Ready;
}

void TInflater::End(z_stream& Stream) {
  if (!Started) return;
  inflateEnd(&Stream);
  Started = false;
}

bool TInflater::UseZlib(z_stream& Stream) {
  Kind = TKind::Zlib;
  return inflateReset(&Stream) == Z_OK;
}

TInflateOutcome TInflater::Step(z_stream& Stream) {
  if (Kind == TKind::Undecided) {
    // The first step sees the header, unless the stream is a single byte
    // (or the caller's blocks are): then zlib judges it.
    Kind = TKind::Zlib;
#ifdef ARKPAK_HAVE_ISAL
    if (Stream.avail_in >= 2 && PlainHeader(Stream.next_in)) {
      isal_inflate_init(&Isal->State);
      Isal->State.crc_flag = ISAL_ZLIB;
      Kind = TKind::Isal;
    }
#endif
  }
  return Kind == TKind::Isal ? StepIsal(Stream) : StepZlib(Stream);
}

TInflateOutcome TInflater::StepZlib(z_stream& Stream) {
  const int Result = inflate(&Stream, Z_NO_FLUSH);
  // With no input, "no progress" is the answer of a stream that holds
  // nothing more: not an error. The caller sees that nothing moved.
  if (Result == Z_BUF_ERROR && Stream.avail_in == 0) return TInflateOutcome::Progress;
  return ZlibOutcome(Result);
}

#ifdef ARKPAK_HAVE_ISAL
TInflateOutcome TInflater::StepIsal(z_stream& Stream) {
  inflate_state& State = Isal->State;
  State.next_in = Stream.next_in;
  State.avail_in = Stream.avail_in;
  State.next_out = Stream.next_out;
  State.avail_out = Stream.avail_out;
  const int Result = isal_inflate(&State);
  std::uint32_t Taken = Stream.avail_in - State.avail_in;
  const std::uint32_t Given = Stream.avail_out - State.avail_out;
  // A refusal, or a step that went nowhere with input and room at hand
  // (which zlib would call an error): zlib judges the stream again.
  if (Result < 0 || (Taken == 0 && Given == 0 && Stream.avail_in > 0 && Stream.avail_out > 0 &&
                     State.block_state != ISAL_BLOCK_FINISH))
    return TInflateOutcome::Refused;
  Stream.next_out = State.next_out;
  Stream.avail_out = State.avail_out;
  Stream.total_out += Given;
  const bool Ended = State.block_state == ISAL_BLOCK_FINISH;
  if (Ended && State.read_in_length >= 8) {
    // Bytes read ahead past the stream's end go back to the caller, who
    // must see every byte that follows the stream.
    const auto Ahead = static_cast<std::uint32_t>(State.read_in_length / 8);
    if (Ahead <= Taken) {
      State.next_in -= Ahead;
      State.avail_in += Ahead;
      Taken -= Ahead;
    } else if (State.avail_in == 0) {
      // Read in an earlier step, from a block no longer at hand: handed
      // back from a copy (their values never matter, only that they exist).
      for (std::uint32_t I = 0; I < Ahead && I < sizeof Isal->Past; ++I)
        Isal->Past[I] = static_cast<unsigned char>(State.read_in >> (8 * I));
      State.next_in = Isal->Past;
      State.avail_in = Ahead;
    }
    State.read_in_length = 0;
    State.read_in = 0;
  }
  Stream.next_in = State.next_in;
  Stream.avail_in = State.avail_in;
  Stream.total_in += Taken;
  if (Result == ISAL_NEED_DICT) return TInflateOutcome::NeedDict;  // the header is zlib's: never here
  if (Ended) return TInflateOutcome::StreamEnd;
  return TInflateOutcome::Progress;
}

#else
TInflateOutcome TInflater::StepIsal(z_stream& Stream) { return StepZlib(Stream); }
#endif
