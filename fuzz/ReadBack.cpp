// The read-back under arbitrary bytes; see ReadBack.h.
#include "fuzz/ReadBack.h"

#include <dirent.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "libLargeCachedFile/LargeCachedFile.h"
#include "base/Exceptions.h"
#include "tests/LargeCachedFilePeer.h"

namespace arkfuzz {

namespace {

constexpr std::array<std::uint32_t, 8> CacheSizes = {1, 2, 3, 16, 255, 1024, 4096, 65536};

// Bounds that keep one input fast: beyond them the read-back stops without a
// verdict (the header may state any length).
constexpr std::int64_t MaxOutput = 4 << 20;
constexpr int MaxCalls = 1 << 18;

std::string ScratchDir;

void RemoveScratch() {
  if (ScratchDir.empty()) return;
  if (DIR* D = ::opendir(ScratchDir.c_str())) {
    while (dirent* E = ::readdir(D))
      if (E->d_name[0] != '.' || E->d_name[1] > '.')
        std::remove((ScratchDir + "/" + E->d_name).c_str());
    ::closedir(D);
  }
  ::rmdir(ScratchDir.c_str());
}

}  // namespace

const std::string& Scratch() {
  if (ScratchDir.empty()) {
    const char* Base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
    std::string Template =
        std::string(Base != nullptr && *Base ? Base : "/tmp") + "/arkfuzz-XXXXXX";
    if (::mkdtemp(Template.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    ScratchDir = Template;
    std::atexit(RemoveScratch);
  }
  return ScratchDir;
}

namespace {

void WriteWhole(const std::string& Path, const std::uint8_t* Data, std::size_t Size) {
  std::FILE* F = std::fopen(Path.c_str(), "wb");
  if (F == nullptr || (Size > 0 && std::fwrite(Data, 1, Size, F) != Size) || std::fclose(F) != 0) {
    std::perror(Path.c_str());
    std::abort();
  }
}

}  // namespace

TReference ReadWithZlib(const std::uint8_t* File, std::size_t Size) {
  TReference R;
  if (Size < 8) return R;
  std::uint64_t Header = 0;
  for (int I = 7; I >= 0; --I) Header = (Header << 8) | File[I];
  z_stream Z{};
  if (inflateInit(&Z) != Z_OK) std::abort();
  Z.next_in = const_cast<Bytef*>(File + 8);
  Z.avail_in = static_cast<uInt>(Size - 8);
  std::array<unsigned char, 16384> Chunk{};
  int Result = Z_OK;
  while (Result == Z_OK) {
    Z.next_out = Chunk.data();
    Z.avail_out = Chunk.size();
    Result = inflate(&Z, Z_NO_FLUSH);
    R.Data.append(reinterpret_cast<char*>(Chunk.data()), Chunk.size() - Z.avail_out);
    if (static_cast<std::int64_t>(R.Data.size()) > MaxOutput) {
      R.TooBig = true;
      break;
    }
    if (Result == Z_BUF_ERROR && Z.avail_in == 0) break;  // the stream is cut short
  }
  inflateEnd(&Z);
  R.Whole = Result == Z_STREAM_END && Z.avail_in == 0 &&
            static_cast<std::int64_t>(Header) >= 0 && Header == R.Data.size();
  return R;
}

namespace {

// The counts handed to ReadBuffer, by pattern.
class TCounts {
 public:
  TCounts(std::uint8_t Pattern, std::uint32_t CacheSize)
      : Kind(Pattern % 4), Cache(CacheSize), Engine(Pattern) {}
  std::uint32_t Next() {
    switch (Kind) {
      case 0: return Cache;
      case 1: return 1;
      case 2: return static_cast<std::uint32_t>(Engine() % (std::uint64_t{Cache} + 1));
      default: return (Step++ % 3 == 0) ? 0 : (Step % 2 == 0 ? Cache : (Cache + 1) / 2);
    }
  }

 private:
  int Kind;
  std::uint32_t Cache;
  std::minstd_rand Engine;
  std::uint32_t Step = 0;
};

std::string Check(bool Condition, const char* What) { return Condition ? "" : What; }

// One reading of an archive input (control bytes first) through OpenZip,
// ReadBuffer and CheckZipEnd.
struct TReading {
  bool Succeeded = false;
  bool Stopped = false;  // beyond the bounds: no verdict
  std::string Verdict;   // the failure's text
  std::string Read;      // the bytes delivered
  std::string Broken;    // a rule of the fields that did not hold
};

}  // namespace

std::string ControlBytes(std::uint32_t CacheSize, std::uint8_t Pattern) {
  auto It = std::find(CacheSizes.begin(), CacheSizes.end(), CacheSize);
  auto Index = static_cast<char>(It == CacheSizes.end() ? 0 : It - CacheSizes.begin());
  return std::string{Index, static_cast<char>(Pattern)};
}

namespace {

TReading ReadArchive(const std::uint8_t* Data, std::size_t Size) {
  TReading R;
  const std::uint32_t CacheSize = CacheSizes[Data[0] % CacheSizes.size()];
  const std::uint8_t Pattern = Data[1];
  const std::string Path = Scratch() + "/archive";
  WriteWhole(Path, Data + 2, Size - 2);
  TLargeCachedFile F(CacheSize);
  const TLargeCachedFilePeer::TView Seen = Watch(F);
  std::string Block(CacheSize, '\0');
  TCounts Counts(Pattern, CacheSize);
  try {
    F.OpenZip(Path);
    int Calls = 0;
    while (Seen.Position < Seen.Size) {
      if (++Calls > MaxCalls || Seen.Position > MaxOutput) {
        R.Stopped = true;
        break;
      }
      std::uint32_t Count = Counts.Next();
      if (Count > Seen.Size - Seen.Position)
        Count = static_cast<std::uint32_t>(Seen.Size - Seen.Position);
      F.ReadBuffer(Block.data(), Count);
      R.Read.append(Block.data(), Count);
      R.Broken = Check(Seen.Position <= Seen.Size, "Position passed Size") +
                 Check(Seen.CachePos <= Seen.CacheSize, "CachePos passed CacheSize") +
                 Check(Seen.DiskPosition <= Seen.DiskSize, "DiskPosition passed DiskSize") +
                 Check(Seen.ZStream.avail_in <= Seen.CacheSize, "avail_in passed CacheSize");
      if (!R.Broken.empty()) return R;
    }
    if (!R.Stopped) {
      F.CheckZipEnd();
      R.Succeeded = true;
    }
  } catch (const Exception& Failure) {
    // A failure of the library's own kind: the expected end of bad input.
    R.Verdict = Failure.what();
  }
  F.Close();
  return R;
}

}  // namespace

std::string ReadBack(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 2) return "";
  const TReading R = ReadArchive(Data, Size);
  if (!R.Broken.empty()) return R.Broken;
  if (R.Stopped) return "";
  TReference Reference = ReadWithZlib(Data + 2, Size - 2);
  if (Reference.TooBig) return "";
  // A stream with an incomplete code set: the engine of the build decides
  // (IncompleteCodeSet, ReadBack.h).
  if (R.Succeeded && !Reference.Whole && IncompleteCodeSet(Data + 2, Size - 2)) return "";
  if (R.Succeeded && !Reference.Whole) return "read back an archive that zlib finds broken";
  if (!R.Succeeded && Reference.Whole) return "refused an archive that zlib reads whole";
  if (R.Succeeded && R.Read != Reference.Data) return "delivered other bytes than zlib";
  return "";
}

bool IncompleteCodeSet(const std::uint8_t* File, std::size_t Size) {
  if (Size < 8) return false;
  z_stream Z{};
  if (inflateInit(&Z) != Z_OK) std::abort();
  Z.next_in = const_cast<Bytef*>(File + 8);
  Z.avail_in = static_cast<uInt>(Size - 8);
  std::array<unsigned char, 16384> Out{};
  int Result = Z_OK;
  while (Result == Z_OK) {
    Z.next_out = Out.data();
    Z.avail_out = Out.size();
    Result = inflate(&Z, Z_NO_FLUSH);
    if (Result == Z_BUF_ERROR) break;
  }
  const std::string Message = Z.msg != nullptr ? Z.msg : "";
  inflateEnd(&Z);
  return Result == Z_DATA_ERROR &&
         (Message == "invalid distances set" || Message == "invalid literal/lengths set");
}

std::string Differential(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 2) return "";
  // zlib's reading first, then the build's fast engine; the choice is
  // put back whatever happens.
  struct TBack {
    // The build's own engine and zlib are always to be had: neither choice
    // can be refused.
    ~TBack() { (void)ChooseInflateEngine(BuiltInflateEngine()); }
  } Back;
  (void)ChooseInflateEngine(TInflateEngine::Zlib);
  const TReading Zlib = ReadArchive(Data, Size);
  if (!ChooseInflateEngine(TInflateEngine::Isal)) return "";  // one engine only
  const TReading Isal = ReadArchive(Data, Size);
  if (!Zlib.Broken.empty()) return "zlib: " + Zlib.Broken;
  if (!Isal.Broken.empty()) return "ISA-L: " + Isal.Broken;
  if (Zlib.Stopped || Isal.Stopped) return "";
  // The one difference the engines are known to have: a dynamic block whose
  // code lengths leave a code incomplete (RFC 1951 does not forbid it; zlib
  // refuses it, "invalid distances set" or "invalid literal/lengths set",
  // ISA-L decodes it). ISA-L's whole verdict still rests on the stream's
  // checksum and length. Any other difference is a finding.
  if (!Zlib.Succeeded && Isal.Succeeded && IncompleteCodeSet(Data + 2, Size - 2)) return "";
  if (Zlib.Succeeded != Isal.Succeeded || Zlib.Verdict != Isal.Verdict)
    return "verdicts differ: zlib \"" + (Zlib.Succeeded ? std::string("whole") : Zlib.Verdict) +
           "\", ISA-L \"" + (Isal.Succeeded ? std::string("whole") : Isal.Verdict) + "\"";
  // Whole: the same bytes. Refused: each delivered a part of the same
  // decoding before the verdict, where one engine may have got further
  // than the other into a stream that ends short (the run's output is
  // discarded then).
  const std::size_t Common = std::min(Zlib.Read.size(), Isal.Read.size());
  if ((Zlib.Succeeded && Zlib.Read != Isal.Read) ||
      Zlib.Read.compare(0, Common, Isal.Read, 0, Common) != 0)
    return "the engines delivered other bytes (" + std::to_string(Zlib.Read.size()) + " and " +
           std::to_string(Isal.Read.size()) + ")";
  return "";
}

std::vector<TSeed> MakeSeeds() {
  std::minstd_rand Engine(7);
  auto Random = [&](std::size_t Size) {
    std::string S(Size, '\0');
    for (char& C : S) C = static_cast<char>(Engine() & 0xff);
    return S;
  };
  auto Text = [&](std::size_t Size) {
    static const char* const Words[] = {"archive ", "block ", "stream ", "header\n", "zlib "};
    std::string S;
    while (S.size() < Size) S += Words[Engine() % 5];
    S.resize(Size);
    return S;
  };
  struct TData {
    const char* Name;
    std::string Bytes;
  } Datas[] = {{"empty", ""},
               {"one", "x"},
               {"text", Text(3000)},
               {"random", Random(1500)},
               {"zeros", std::string(20000, '\0')},
               {"longtext", Text(70000)}};
  const std::string Path = Scratch() + "/seed";
  std::vector<TSeed> Seeds;
  int Variant = 0;
  for (const TData& D : Datas) {
    {
      TLargeCachedFile Out(4096);
      Out.CreateNewZip(Path);
      for (std::size_t At = 0; At < D.Bytes.size(); At += 4096) {
        auto Count = static_cast<std::uint32_t>(std::min<std::size_t>(4096, D.Bytes.size() - At));
        Out.WriteBuffer(D.Bytes.data() + At, Count);
      }
      Out.Close();
    }
    std::FILE* F = std::fopen(Path.c_str(), "rb");
    std::string Archive;
    for (int C = std::fgetc(F); C != EOF; C = std::fgetc(F))
      Archive.push_back(static_cast<char>(C));
    std::fclose(F);
    for (std::uint8_t Pattern = 0; Pattern < 4; ++Pattern) {
      std::uint32_t Cache = CacheSizes[static_cast<std::size_t>(Variant++) % CacheSizes.size()];
      Seeds.push_back({std::string(D.Name) + "-" + std::to_string(Cache) + "-" +
                           std::to_string(Pattern),
                       ControlBytes(Cache, Pattern) + Archive});
    }
  }
  return Seeds;
}

}  // namespace arkfuzz
