// bench_bare_isal_inflate: the floor for arkunpak's restoring time where it
// restores with ISA-L.
//
//   bench_bare_isal_inflate archive outfile
//
// bench_bare_inflate's loop with ISA-L's inflate and its zlib wrapper in
// place of zlib's: read the 8-byte header, then the zlib stream in 7 MiB
// blocks, inflated into a 7 MiB output buffer that is written whenever it
// fills (with the same early write-back), and the output put on the disk at
// the end. Fails (exit status 1) when the stream is damaged (its Adler-32
// among it), ends early, is followed by more bytes, or holds another number
// of bytes than the header states.
#include <isa-l/igzip_lib.h>

#include <memory>

#include "bench/BareIo.h"

using namespace bench;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_bare_isal_inflate archive outfile\n");
    return 2;
  }
  const char* InName = argv[1];
  const char* OutName = argv[2];
  const int In = OpenInput(InName);
  const int Out = CreateOutput(OutName);

  unsigned char Header[archive::HeaderSize];
  if (ReadFull(In, Header, sizeof Header, InName) != sizeof Header)
    DieText("archive shorter than its header", InName);
  const auto Expected = static_cast<std::uint64_t>(archive::GetHeader(Header));

  TBlock InBuf;
  TBlock OutBuf;
  std::unique_ptr<inflate_state> State(new inflate_state);
  isal_inflate_init(State.get());
  State->crc_flag = ISAL_ZLIB;

  std::uint64_t Total = 0;
  bool Ended = false;
  while (!Ended) {
    std::size_t Got = ReadFull(In, InBuf.get(), BlockSize, InName);
    if (Got == 0 && State->read_in_length == 0) DieText("compressed stream ends early", InName);
    State->next_in = InBuf.get();
    State->avail_in = static_cast<std::uint32_t>(Got);
    do {
      State->next_out = OutBuf.get();
      State->avail_out = static_cast<std::uint32_t>(BlockSize);
      if (isal_inflate(State.get()) < 0) DieText("damaged stream", InName);
      std::size_t Produced = BlockSize - State->avail_out;
      WriteFull(Out, OutBuf.get(), Produced, OutName);
      WriteBehind(Out, OutName);
      Total += Produced;
      Ended = State->block_state == ISAL_BLOCK_FINISH;
      if (Got == 0 && Produced == 0 && !Ended) DieText("compressed stream ends early", InName);
    } while (State->avail_out == 0 && !Ended);
    if (Ended && (State->avail_in > 0 || State->read_in_length >= 8 ||
                  ReadFull(In, InBuf.get(), 1, InName) > 0))
      DieText("data follows the compressed stream", InName);
  }
  if (Total != Expected) DieText("length differs from the header", InName);
  SyncFull(Out, OutName);
  if (::close(Out) != 0) Die("close failed", OutName);
  SyncDirectoryOf(OutName);
  ::close(In);
  return 0;
}
