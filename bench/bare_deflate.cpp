// bench_bare_deflate: the floor for arkpak's packing time.
//
//   bench_bare_deflate infile outfile   writes the archive of infile
//   bench_bare_deflate --zlib-version   prints the zlib it runs with
//
// The least work that yields arkpak's archive byte for byte: read 7 MiB
// blocks straight into one buffer, deflate each at level 6 (Z_NO_FLUSH, then
// Z_FINISH at the end) into a 7 MiB output buffer that is written whenever it
// fills, put the stream on the disk, then put the uncompressed length into
// the 8-byte little-endian header and put that on the disk too. No cache, no
// copy, no checks beyond the system calls' results.
#include <zlib.h>


#include "bench/BareIo.h"

using namespace bench;

namespace {

void WriteOut(int Fd, z_stream& Stream, unsigned char* Out, const char* Name) {
  WriteFull(Fd, Out, BlockSize - Stream.avail_out, Name);
  WriteBehind(Fd, Name);
  Stream.next_out = Out;
  Stream.avail_out = static_cast<uInt>(BlockSize);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--zlib-version") == 0) {
    std::printf("%s\n", zlibVersion());
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_bare_deflate infile outfile\n");
    return 2;
  }
  const char* InName = argv[1];
  const char* OutName = argv[2];
  const int In = OpenInput(InName);
  const int Out = CreateOutput(OutName);

  TBlock InBuf;
  TBlock OutBuf;
  z_stream Stream{};
  if (deflateInit(&Stream, 6) != Z_OK) DieText("deflateInit failed", OutName);

  unsigned char Header[archive::HeaderSize] = {};
  WriteFull(Out, Header, sizeof Header, OutName);  // rewritten at the end
  SyncFull(Out, OutName);  // the placeholder on the disk before the stream
  Stream.next_out = OutBuf.get();
  Stream.avail_out = static_cast<uInt>(BlockSize);
  std::uint64_t Total = 0;
  for (;;) {
    std::size_t Got = ReadFull(In, InBuf.get(), BlockSize, InName);
    Total += Got;
    Stream.next_in = InBuf.get();
    Stream.avail_in = static_cast<uInt>(Got);
    while (Stream.avail_in > 0) {
      if (deflate(&Stream, Z_NO_FLUSH) < 0) DieText("deflate failed", OutName);
      if (Stream.avail_out == 0) WriteOut(Out, Stream, OutBuf.get(), OutName);
    }
    if (Got < BlockSize) break;  // the file ended
  }
  for (;;) {
    int Result = deflate(&Stream, Z_FINISH);
    if (Result == Z_STREAM_END) break;
    if (Result < 0 || Stream.avail_out != 0) DieText("deflate failed", OutName);
    WriteOut(Out, Stream, OutBuf.get(), OutName);
  }
  WriteOut(Out, Stream, OutBuf.get(), OutName);
  deflateEnd(&Stream);

  SyncFull(Out, OutName);  // the stream on the disk before the header
  archive::PutHeader(Header, static_cast<std::int64_t>(Total));
  if (::pwrite(Out, Header, sizeof Header, 0) != static_cast<ssize_t>(sizeof Header))
    Die("write failed", OutName);
  SyncFull(Out, OutName);
  if (::close(Out) != 0) Die("close failed", OutName);
  SyncDirectoryOf(OutName);
  ::close(In);
  return 0;
}
