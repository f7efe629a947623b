// The read-back's two engines, zlib's inflate and ISA-L's, side by side on
// the archives where they could part: headers that only zlib judges as zlib
// does, bytes that ISA-L reads ahead past the stream's end, a stream that
// ISA-L refuses (zlib judges it again from its start), a stream cut short.
// Each archive is read as arkunpak reads it, at several cache sizes, under
// each engine the build has: the texts must be the same, and the expected
// one where a case names it. In a build with zlib alone, only zlib runs.
#include <zlib.h>

#include <functional>

#include "base/Exceptions.h"
#include "libLargeCachedFile/ArchiveFormat.h"
#include "libLargeCachedFile/Inflate.h"
#include "libLargeCachedFile/LargeCachedFile.h"
#include "tests/TestUtil.h"

namespace {

using namespace arktest;
using archive::HeaderSize;

// Restores Path as arkunpak does: blocks of Cache bytes into a buffer of
// another object's, then CheckZipEnd. The failure's text, or "" when whole;
// Restored gets the bytes.
std::string Restore(const std::string& Path, std::uint32_t Cache, std::string* Restored) {
  Restored->clear();
  try {
    TLargeCachedFile In(Cache);
    TLargeCachedFile Out(Cache);
    In.OpenZip(Path);
    Out.CreateNew(Path + ".out");
    while (Restored->size() < static_cast<std::size_t>(In.GetSize())) {
      const auto Count = static_cast<std::uint32_t>(
          std::min<std::int64_t>(Cache, In.GetSize() - static_cast<std::int64_t>(Restored->size())));
      Out.CopyFrom(In, Count);
      Restored->resize(Restored->size() + Count);
    }
    In.CheckZipEnd();
    Out.Close();
    *Restored = ReadFileBytes(Path + ".out");
    return "";
  } catch (const std::exception& Failure) {
    return Failure.what();
  }
}

// The stream with its two header bytes replaced (the check value made to fit
// when Fit is true).
std::string WithHeader(const std::string& Stream, unsigned char Cmf, unsigned char Flg, bool Fit) {
  std::string S = Stream;
  if (Fit) Flg = static_cast<unsigned char>((Flg & 0xe0) + (31 - (Cmf * 256 + (Flg & 0xe0)) % 31) % 31);
  S[0] = static_cast<char>(Cmf);
  S[1] = static_cast<char>(Flg);
  return S;
}

class InflateEngineTest : public TempDirTest {
 protected:
  void TearDown() override { EXPECT_TRUE(ChooseInflateEngine(BuiltInflateEngine())); }
};

TEST_F(InflateEngineTest, BothEnginesGiveTheSameVerdictAndBytes) {
  const std::string Data = TextBytes(150000, 5);
  const std::string Stream = DeflateLevel6(Data);
  const std::int64_t Size = static_cast<std::int64_t>(Data.size());
  const std::string Header = Int64LE(Size);
  std::string LateFlip = Stream;
  LateFlip[Stream.size() - 40] = static_cast<char>(LateFlip[Stream.size() - 40] ^ 0x08);
  std::string BadCheck = Stream;
  BadCheck.back() = static_cast<char>(BadCheck.back() ^ 0x01);
  const std::string Inflate = "Inflate error in TLargeThreadedFile.ReadBufferZip";
  const std::string Follows =
      "Data follows the end of the compressed stream in TLargeCachedFile.CheckZipEnd";
  struct TCase {
    const char* Name;
    std::string Archive;
    const char* Text;  // nullptr: whatever zlib says, both the same
  };
  const std::vector<TCase> Cases = {
      {"whole", Header + Stream, ""},
      // A 256-byte window declared over a stream that reaches 32 KiB back:
      // zlib refuses a distance beyond its window only across the ends of
      // its calls, so the verdict depends on the blocks; ISA-L must not
      // judge it.
      {"a window smaller than the stream's", Header + WithHeader(Stream, 0x08, 0x00, true), nullptr},
      {"a window larger than zlib takes", Header + WithHeader(Stream, 0x88, 0x00, true), Inflate.c_str()},
      {"a header whose check fails", Header + WithHeader(Stream, 0x78, 0x9d, false), Inflate.c_str()},
      {"a method that is not deflate", Header + WithHeader(Stream, 0x77, 0x00, true), Inflate.c_str()},
      // ISA-L refuses both; zlib judges them again from the stream's start.
      {"a flipped bit near the end", Header + LateFlip, nullptr},
      {"a checksum that does not match", Header + BadCheck, Inflate.c_str()},
      // zlib stops at the header's count and, as its blocks fall, finds a
      // byte more; ISA-L reads ahead to the checksum and refuses, and
      // zlib's verdict stands.
      {"a header one smaller over a checksum that does not match", Int64LE(Size - 1) + BadCheck,
       nullptr},
      {"one byte after the stream", Header + Stream + "x", Follows.c_str()},
      {"eight bytes after the stream", Header + Stream + "12345678", Follows.c_str()},
      {"a second stream after the first", Header + Stream + Stream, Follows.c_str()},
      {"cut inside the checksum", Header + Stream.substr(0, Stream.size() - 2),
       "Compressed stream ends before its end mark in TLargeCachedFile.CheckZipEnd"},
      {"cut in the middle", Header + Stream.substr(0, Stream.size() / 2),
       "Read beyond EOF in TLargeCachedFile.ReadBufferZip"},
  };
  std::vector<TInflateEngine> Engines = {TInflateEngine::Zlib};
  if (BuiltInflateEngine() == TInflateEngine::Isal) Engines.push_back(TInflateEngine::Isal);
  for (const TCase& Case : Cases) {
    WriteFileBytes(At("case.ark"), Case.Archive);
    for (std::uint32_t Cache : {16u, 1000u, 65536u, 1u << 20}) {
      SCOPED_TRACE(std::string(Case.Name) + ", cache " + std::to_string(Cache));
      std::string FirstText, FirstBytes;
      for (std::size_t I = 0; I < Engines.size(); ++I) {
        ASSERT_TRUE(ChooseInflateEngine(Engines[I]));
        std::string Bytes;
        const std::string Text = Restore(At("case.ark"), Cache, &Bytes);
        if (Case.Text != nullptr) {
          EXPECT_EQ(Text, Case.Text) << "engine " << I;
        }
        if (I == 0) {
          FirstText = Text;
          FirstBytes = Bytes;
        } else {
          EXPECT_EQ(Text, FirstText) << "ISA-L and zlib part";
          EXPECT_TRUE(Bytes == FirstBytes) << "ISA-L and zlib restore other bytes";
        }
        if (Text.empty()) {
          EXPECT_TRUE(Bytes == Data);
        }
      }
    }
  }
}

TEST_F(InflateEngineTest, TheBannerNamesTheEngineOfThisBuild) {
  // ISA-L where the build has it; zlib alone names nothing more.
  EXPECT_EQ(InflateEngineCredit().empty(), BuiltInflateEngine() == TInflateEngine::Zlib);
  EXPECT_EQ(ChooseInflateEngine(TInflateEngine::Isal), BuiltInflateEngine() == TInflateEngine::Isal);
}

}  // namespace
