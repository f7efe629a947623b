// The chunked stream (arkpak -T), driven by arbitrary bytes: see
// ReadBack.h, Threads.
#include <cstring>
#include <exception>
#include <string>

#include "fuzz/ReadBack.h"
#include "libLargeCachedFile/ArchiveFormat.h"
#include "libLargeCachedFile/LargeCachedFile.h"
#include "libLargeCachedFile/ParallelDeflate.h"

namespace arkfuzz {

namespace {

// The input spread over a few chunks: the bytes after the control byte,
// repeated with a counter mixed in now and then, to Length bytes.
std::string Spread(const std::uint8_t* Data, std::size_t Size, std::size_t Length) {
  std::string Bytes;
  Bytes.reserve(Length);
  if (Size == 0) return std::string(Length, '\0');
  for (std::size_t I = 0; Bytes.size() < Length; ++I) {
    const std::uint8_t Byte = Data[I % Size];
    Bytes.push_back(static_cast<char>(I / Size % 7 == 3 ? Byte ^ static_cast<std::uint8_t>(I >> 12) : Byte));
  }
  return Bytes;
}

// Packs Input into Path with TLargeCachedFile, as arkpak does (blocks of the
// cache's size), on Threads threads, or in one stream (Threads < 0).
std::string Pack(const std::string& Input, int Threads, const std::string& Path) {
  {
    TLargeCachedFile Out(ChunkSize);
    if (Threads >= 0) Out.PrepareZip(Threads);
    Out.CreateNewZip(Path);
    for (std::size_t Done = 0; Done < Input.size(); Done += ChunkSize) {
      const std::size_t Block = Input.size() - Done < ChunkSize ? Input.size() - Done : ChunkSize;
      Out.WriteBuffer(Input.data() + Done, static_cast<std::uint32_t>(Block));
    }
    Out.Close();
  }
  std::string Bytes;
  if (std::FILE* F = std::fopen(Path.c_str(), "rb")) {
    for (int C = std::fgetc(F); C != EOF; C = std::fgetc(F)) Bytes.push_back(static_cast<char>(C));
    std::fclose(F);
  }
  return Bytes;
}

// Reads the archive at Path back with this build's read-back (ISA-L's
// engine where it has one); empty Problem when it gives Input.
std::string Restored(const std::string& Path, const std::string& Input) {
  TLargeCachedFile In(ChunkSize);
  In.OpenZip(Path);
  if (In.GetSize() != static_cast<std::int64_t>(Input.size())) return "the header's length";
  for (std::size_t Done = 0; Done < Input.size(); Done += ChunkSize) {
    const std::size_t Block = Input.size() - Done < ChunkSize ? Input.size() - Done : ChunkSize;
    const unsigned char* Got = In.ReadBlock(static_cast<std::uint32_t>(Block));
    if (std::memcmp(Got, Input.data() + Done, Block) != 0) return "the bytes";
  }
  In.CheckZipEnd();
  return "";
}

}  // namespace

std::string Threads(const std::uint8_t* Data, std::size_t Size) {
  if (Size == 0) return "";
  // Byte 0: the threads (1 to 4) and the length, from one byte to past
  // three chunks.
  const int Count = 1 + Data[0] % 4;
  const std::size_t Length =
      Data[0] / 4 == 0 ? Size - 1 : (Data[0] / 4) * (TParallelDeflate::ChunkBytes / 16) + Size;
  const std::string Input = Spread(Data + 1, Size - 1, Length);
  try {
    const std::string Single = Pack(Input, -1, Scratch() + "/single.ark");
    const std::string One = Pack(Input, 1, Scratch() + "/one.ark");
    const std::string Many = Pack(Input, Count, Scratch() + "/many.ark");
    if (Many != One) return "-T " + std::to_string(Count) + " differs from -T 1";
    for (const std::string* Archive : {&Single, &One}) {
      const TReference Zlib =
          ReadWithZlib(reinterpret_cast<const std::uint8_t*>(Archive->data()), Archive->size());
      if (!Zlib.Whole || Zlib.Data != Input)
        return std::string(Archive == &Single ? "the one stream" : "the chunked stream") +
               " is not what zlib restores";
    }
    if (std::string Problem = Restored(Scratch() + "/single.ark", Input); !Problem.empty())
      return "the one stream's read-back: " + Problem;
    if (std::string Problem = Restored(Scratch() + "/many.ark", Input); !Problem.empty())
      return "the chunked stream's read-back: " + Problem;
  } catch (const std::exception& Failure) {
    return std::string("raised: ") + Failure.what();
  }
  return "";
}

}  // namespace arkfuzz
