// bench_bare_inflate: the floor for arkunpak's restoring time.
//
//   bench_bare_inflate archive outfile
//
// The least work that restores an archive and verifies it: read the 8-byte
// header, then read the zlib stream in 7 MiB blocks and inflate it into a
// 7 MiB output buffer that is written whenever it fills, and put the output
// on the disk at the end. Fails (exit status 1)
// when the stream is damaged, ends early, is followed by more bytes, or holds
// another number of bytes than the header states.
#include <zlib.h>


#include "bench/BareIo.h"

using namespace bench;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_bare_inflate archive outfile\n");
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
  z_stream Stream{};
  if (inflateInit(&Stream) != Z_OK) DieText("inflateInit failed", InName);

  std::uint64_t Total = 0;
  int Result = Z_OK;
  while (Result != Z_STREAM_END) {
    std::size_t Got = ReadFull(In, InBuf.get(), BlockSize, InName);
    if (Got == 0) DieText("compressed stream ends early", InName);
    Stream.next_in = InBuf.get();
    Stream.avail_in = static_cast<uInt>(Got);
    do {
      Stream.next_out = OutBuf.get();
      Stream.avail_out = static_cast<uInt>(BlockSize);
      Result = inflate(&Stream, Z_NO_FLUSH);
      if (Result < 0 && Result != Z_BUF_ERROR) DieText("damaged stream", InName);
      if (Result == Z_NEED_DICT) DieText("damaged stream", InName);
      std::size_t Produced = BlockSize - Stream.avail_out;
      WriteFull(Out, OutBuf.get(), Produced, OutName);
      WriteBehind(Out, OutName);
      Total += Produced;
    } while (Stream.avail_out == 0 && Result != Z_STREAM_END);
    if (Result == Z_STREAM_END &&
        (Stream.avail_in > 0 || ReadFull(In, InBuf.get(), 1, InName) > 0))
      DieText("data follows the compressed stream", InName);
  }
  inflateEnd(&Stream);
  if (Total != Expected) DieText("length differs from the header", InName);
  SyncFull(Out, OutName);
  if (::close(Out) != 0) Die("close failed", OutName);
  SyncDirectoryOf(OutName);
  ::close(In);
  return 0;
}
