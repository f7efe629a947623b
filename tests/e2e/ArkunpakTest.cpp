// arkunpak as a user meets it, with arkpak where an archive is needed: the
// built binaries run in a temporary directory; exit status, exact console
// lines and what is left on disk (never a temporary file, never a changed
// output after a failure).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <utility>

#include "tests/DamagedArchives.h"
#include "tests/TestUtil.h"

namespace {

using namespace arktest;

// A zlib stream of exactly Length bytes (at least 11) made of stored blocks
// of random bytes; Data receives the bytes it holds.
std::string StoredStreamOfLength(std::size_t Length, std::string& Data) {
  std::string Stream = "\x78\x01";
  std::size_t Room = Length - 6;  // for the blocks: header and checksum aside
  Data.clear();
  std::uint32_t Seed = 1;
  while (Room > 0) {
    std::size_t Count = std::min<std::size_t>(65535, Room - 5);
    std::size_t Rest = Room - 5 - Count;
    if (Rest > 0 && Rest < 5) Count -= 5;  // the last block needs its 5 bytes
    Room -= 5 + Count;
    std::string Bytes = RandomBytes(Count, Seed++);
    Stream += static_cast<char>(Room == 0 ? 1 : 0);  // BFINAL, stored
    Stream += static_cast<char>(Count & 0xff);
    Stream += static_cast<char>(Count >> 8);
    Stream += static_cast<char>(~Count & 0xff);
    Stream += static_cast<char>((~Count >> 8) & 0xff);
    Stream += Bytes;
    Data += Bytes;
  }
  uLong Check = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(Data.data()),
                        static_cast<uInt>(Data.size()));
  for (int Shift = 24; Shift >= 0; Shift -= 8) Stream += static_cast<char>(Check >> Shift);
  return Stream;
}

class ArkunpakTest : public TempDirTest {
 protected:
  static RunOptions In(const std::string& Cwd, RunOptions Options) {
    if (Options.Cwd.empty()) Options.Cwd = Cwd;
    return Options;
  }
  RunResult Pack(const std::vector<std::string>& Args) {
    return RunProgram(ArkpakPath(), Args, In(Dir.Path(), {}));
  }
  // Runs arkunpak under a time limit, so that a run that never ends fails
  // the test (status 124) instead of stalling it.
  RunResult Unpack(const std::vector<std::string>& Args, const RunOptions& Options = {},
                   int Seconds = 120) {
    std::vector<std::string> Full = {"-k", "5", std::to_string(Seconds), ArkunpakPath()};
    Full.insert(Full.end(), Args.begin(), Args.end());
    return RunProgram("/usr/bin/timeout", Full, In(Dir.Path(), Options));
  }
  // Done, and its run report: the restore's time, both speeds and the ratio
  // of the restored length to the archive's (n/a where a figure has none).
  static void ExpectDone(const RunResult& R) {
    arktest::ExpectDone(R, ArkunpakBanner());
    const std::regex Report(
        "Done\\.\r\n"
        "Restoring time: [0-9]{2}:[0-9]{2}:[0-9]{2}\r\n"
        "Input  speed: ([0-9]+\\.[0-9]{2}|n/a) MB/Sec\r\n"
        "Output speed: ([0-9]+\\.[0-9]{2}|n/a) MB/Sec\r\n"
        "In/Out ratio: [0-9]+\\.[0-9]{2}%\r\n");
    EXPECT_TRUE(std::regex_match(R.Out.substr(std::min(R.Out.size(), ArkunpakBanner().size())),
                                 Report))
        << R.Out;
  }
  static void ExpectFatal(const RunResult& R, const std::string& Message) {
    arktest::ExpectFatal(R, ArkunpakBanner(), Message);
  }
};

TEST_F(ArkunpakTest, WrongNumberOfParametersPrintsTheUsage) {
  for (const auto& Args : std::vector<std::vector<std::string>>{
           {}, {"a.ark"}, {"a.ark", "out", "more"}}) {
    SCOPED_TRACE(Args.size());
    RunResult R = Unpack(Args);
    EXPECT_EQ(R.Status, 2);
    EXPECT_EQ(R.Out, ArkunpakBanner() + CrLfLines({"Syntax: arkunpak archive outfile", ""}));
    EXPECT_TRUE(Listing().empty());
  }
}

// Both commands end to end, at the sizes around a block: the file comes back
// byte for byte and nothing else is left beside it.
TEST_F(ArkunpakTest, WhatArkpakPacksIsRestored) {
  const std::vector<std::pair<const char*, std::string>> Inputs = {
      {"empty", ""},
      {"one byte", "z"},
      {"one block", TextBytes(ChunkSize, 1)},
      {"one block and a byte", RandomBytes(ChunkSize + 1, 2)},
  };
  for (const auto& [Name, Data] : Inputs) {
    SCOPED_TRACE(Name);
    WriteFileBytes(At("in"), Data);
    ASSERT_EQ(Pack({"in", "a.ark"}).Status, 0);
    ExpectDone(Unpack({"a.ark", "out"}));
    EXPECT_TRUE(ReadFileBytes(At("out")) == Data) << "restored bytes differ";
    EXPECT_EQ(Listing(), (std::vector<std::string>{"a.ark", "in", "out"}));
    std::filesystem::remove(At("out"));
  }
}

TEST_F(ArkunpakTest, StreamOfWholeBlocksIsRestored) {
  std::string Data;
  std::string Archive = StoredStreamOfLength(2 * ChunkSize, Data);
  ASSERT_EQ(Archive.size(), 2 * ChunkSize);
  WriteFileBytes(At("a.ark"), Int64LE(static_cast<std::int64_t>(Data.size())) + Archive);
  ExpectDone(Unpack({"a.ark", "out"}));
  EXPECT_TRUE(ReadFileBytes(At("out")) == Data);
}

TEST_F(ArkunpakTest, ExistingOutputIsReplacedAndALinkItself) {
  WriteFileBytes(At("a.ark"), ArchiveOf("restored"));
  WriteFileBytes(At("out"), "an older, longer file of that name");
  ExpectDone(Unpack({"a.ark", "out"}));
  EXPECT_EQ(ReadFileBytes(At("out")), "restored");

  WriteFileBytes(At("target"), "target");
  ASSERT_EQ(::symlink("target", At("link").c_str()), 0);
  ExpectDone(Unpack({"a.ark", "link"}));
  EXPECT_EQ(ReadFileBytes(At("target")), "target");
  EXPECT_EQ(ReadFileBytes(At("link")), "restored");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"a.ark", "link", "out", "target"}));
}

TEST_F(ArkunpakTest, OutputInAnotherDirectory) {
  std::filesystem::create_directory(At("sub"));
  WriteFileBytes(At("a.ark"), ArchiveOf("deeper"));
  ExpectDone(Unpack({"a.ark", "sub/out"}));
  EXPECT_EQ(ReadFileBytes(At("sub/out")), "deeper");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"a.ark", "sub"}));
}

// Every name that arkpak can write, arkunpak can restore to: its temporary
// file goes beside the output, named through the output's directory, so a
// ':' or a '\\' is an ordinary character (no directory is split there), a
// name of 240 and more characters stays a name, and an output path close to
// the system's limit on a whole path does not pass it.
TEST_F(ArkunpakTest, EveryNameArkpakWritesCanBeRestoredTo) {
  WriteFileBytes(At("a.ark"), ArchiveOf("restored"));
  // Nested directories up to a path of about 4,000 bytes, each a short
  // step from the last.
  std::string Deep;
  while (Dir.Path().size() + Deep.size() < 3900) {
    Deep += std::string(200, 'd') + "/";
    ASSERT_EQ(::mkdir(At(Deep).c_str(), 0755), 0);
  }
  struct TRow {
    const char* What;
    std::string Name;
  } Rows[] = {
      {"a colon", "report:2024"},
      {"a backslash", "back\\slash"},
      {"240 letters, a colon, more", std::string(240, 'a') + ":x"},
      {"a path near the limit", Deep + std::string(4080 - Dir.Path().size() - Deep.size(), 'p')},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.What);
    ASSERT_LT(At(Row.Name).size(), 4096u);
    ExpectDone(Unpack({At("a.ark"), At(Row.Name)}));
    EXPECT_EQ(ReadFileBytes(At(Row.Name)), "restored");
  }
  // Nothing but the outputs was left, in either directory.
  EXPECT_EQ(Listing(), (std::vector<std::string>{"a.ark", std::string(240, 'a') + ":x",
                                                 "back\\slash", std::string(200, 'd'),
                                                 "report:2024"}));
  std::size_t Names = 0;
  for (const auto& Entry : std::filesystem::recursive_directory_iterator(At(std::string(200, 'd'))))
    Names += Entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(Names, 1u);
}

TEST_F(ArkunpakTest, NullOutputOnlyVerifies) {
  WriteFileBytes(At("a.ark"), ArchiveOf(TextBytes(100000, 3)));
  for (const char* Name : {"NUL", "nul", "Nul"}) {
    SCOPED_TRACE(Name);
    ExpectDone(Unpack({"a.ark", Name}));
    EXPECT_EQ(Listing(), std::vector<std::string>{"a.ark"});
  }
  WriteFileBytes(At("bad.ark"), ArchiveOf("abc") + "x");
  ExpectFatal(Unpack({"bad.ark", "NUL"}),
              "Data follows the end of the compressed stream in TLargeCachedFile.CheckZipEnd");
}

TEST_F(ArkunpakTest, MissingArchiveTouchesNothing) {
  WriteFileBytes(At("out"), "keep");
  std::filesystem::create_directory(At("dir"));
  for (const char* Name : {"nope.ark", "dir"}) {
    SCOPED_TRACE(Name);
    ExpectFatal(Unpack({Name, "out"}), std::string("File not found: ") + Name);
    EXPECT_EQ(ReadFileBytes(At("out")), "keep");
    EXPECT_EQ(Listing(), (std::vector<std::string>{"dir", "out"}));
  }
}

// The output is judged before the archive is even opened: a damaged archive
// still gets the output's refusal.
TEST_F(ArkunpakTest, ReadOnlyOutputIsRefusedBeforeAnyWork) {
  WriteFileBytes(At("bad.ark"), RandomBytes(1000, 4));
  WriteFileBytes(At("out"), "keep");
  ASSERT_EQ(::chmod(At("out").c_str(), 0444), 0);
  ExpectFatal(Unpack({"bad.ark", "out"}), "Cannot delete file: out");
  EXPECT_EQ(ReadFileBytes(At("out")), "keep");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"bad.ark", "out"}));
}

TEST_F(ArkunpakTest, DirectoryAsOutputIsRefusedBeforeAnyWork) {
  WriteFileBytes(At("a.ark"), ArchiveOf("data"));
  std::filesystem::create_directory(At("out"));
  RunResult R = Unpack({"a.ark", "out"});
  ExpectFatal(R, "");
  EXPECT_NE(R.Out.find("Fatal error: System Error.  Code: "), std::string::npos);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"a.ark", "out"}));
  EXPECT_TRUE(std::filesystem::is_empty(At("out")));
}

TEST_F(ArkunpakTest, ArchiveAndOutputAsOneFileAreRefused) {
  const std::string Archive = ArchiveOf("data");
  WriteFileBytes(At("a.ark"), Archive);
  ASSERT_EQ(::link(At("a.ark").c_str(), At("hard.ark").c_str()), 0);
  ASSERT_EQ(::symlink("a.ark", At("soft.ark").c_str()), 0);
  for (const char* Other : {"a.ark", "hard.ark", "soft.ark", "./a.ark"}) {
    SCOPED_TRACE(Other);
    ExpectFatal(Unpack({"a.ark", Other}),
                std::string("Input and output are the same file: a.ark and ") + Other);
    EXPECT_EQ(ReadFileBytes(At("a.ark")), Archive);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"a.ark", "hard.ark", "soft.ark"}));
  }
}

// Damaged archives (the table the read-back's tests share): each is a
// "Fatal error: " with its text and exit 1, within the time limit; no output
// and no temporary file is left, and an existing output is exactly as it was.
TEST_F(ArkunpakTest, DamagedArchivesAreNeverRestored) {
  for (const TDamagedArchive& Case : DamagedArchives()) {
    SCOPED_TRACE(Case.Name);
    WriteFileBytes(At("bad.ark"), Case.Archive);
    ExpectFatal(Unpack({"bad.ark", "new"}), Case.Text);
    EXPECT_EQ(Listing(), std::vector<std::string>{"bad.ark"});

    WriteFileBytes(At("old"), "the file that was there");
    ExpectFatal(Unpack({"bad.ark", "old"}), Case.Text);
    EXPECT_EQ(ReadFileBytes(At("old")), "the file that was there");
    EXPECT_EQ(Listing(), (std::vector<std::string>{"bad.ark", "old"}));
    std::filesystem::remove(At("old"));
  }
}

// A disk that fills while the restored bytes are written: the OS error, the
// temporary file removed, the existing output kept.
TEST_F(ArkunpakTest, FullDiskLeavesTheOutputAsItWas) {
  WriteFileBytes(At("a.ark"), ArchiveOf(RandomBytes(3 * ChunkSize / 2, 8)));
  WriteFileBytes(At("out"), "keep");
  RunOptions Limited;
  Limited.FileSizeLimit = 1 << 20;
  RunResult R = Unpack({"a.ark", "out"}, Limited);
  ExpectFatal(R, "");
  EXPECT_NE(R.Out.find("Fatal error: System Error.  Code: 27.\r\n"), std::string::npos)
      << R.Out;
  EXPECT_EQ(ReadFileBytes(At("out")), "keep");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"a.ark", "out"}));
}

// The Adler-32 of a file of Size zero bytes but for Marks (offset, byte),
// from the checksum's definition, without reading a byte: A is 1 plus the sum
// of the bytes, B the sum of A after each byte, both modulo 65521, so a byte
// at Offset counts once in A and Size - Offset times in B. An independent
// reckoning of what the archive's stream must end with (RFC 1950, big-endian).
std::uint32_t AdlerOfMarkedZeros(std::int64_t Size,
                                 const std::vector<std::pair<std::int64_t, unsigned char>>& Marks) {
  constexpr std::uint64_t Base = 65521;
  std::uint64_t A = 1;
  std::uint64_t B = static_cast<std::uint64_t>(Size) % Base;
  for (const auto& [Offset, Byte] : Marks) {
    A = (A + Byte) % Base;
    B = (B + Byte * (static_cast<std::uint64_t>(Size - Offset) % Base)) % Base;
  }
  return static_cast<std::uint32_t>(B << 16 | A);
}

// An input over 4 GiB, packed once and restored from that one archive: sizes,
// positions and the header past 32 bits, the uncompressed stream running on
// past 4 GiB, in both directions. The input is sparse, with marks at both
// ends and on both sides of the 4 GiB line, and its last block is a part
// block, so it costs no disk. arkpak's archive must state the length and end
// with the input's Adler-32, reckoned here from the marks (a byte read from
// the wrong place, or a position cut to 32 bits, changes it). arkunpak then
// restores it to NUL: every byte is inflated and written through the output
// file's cache and counters, and the restore passes only if the stream
// yields exactly the header's count of bytes with that checksum, which holds
// the restored bytes to the input's without 4 GiB on the disk.
TEST_F(ArkunpakTest, SparseInputOverFourGiBRoundTrip) {
  constexpr std::int64_t FourGiB = std::int64_t{1} << 32;
  const std::int64_t Size = FourGiB + static_cast<std::int64_t>(ChunkSize) + 3;
  const std::vector<std::pair<std::int64_t, unsigned char>> Marks = {
      {0, 0x5a}, {FourGiB - 1, 0xa5}, {FourGiB, 0x3c}, {Size - 1, 0xc3}};
  MakeSparseFile(At("in"), Size);
  int Fd = ::open(At("in").c_str(), O_WRONLY);
  ASSERT_GE(Fd, 0);
  for (const auto& [Offset, Byte] : Marks)
    ASSERT_EQ(::pwrite(Fd, &Byte, 1, static_cast<off_t>(Offset)), 1);
  ::close(Fd);

  RunResult Packed = Pack({"in", "a.ark"});
  ASSERT_EQ(Packed.Status, 0) << Packed.Out << Packed.Err;
  const std::string Archive = ReadFileBytes(At("a.ark"));
  ASSERT_GE(Archive.size(), 8u + 6u);
  EXPECT_EQ(ArchiveHeader(Archive), Size);
  std::uint32_t Stored = 0;
  for (std::size_t I = Archive.size() - 4; I < Archive.size(); ++I)
    Stored = Stored << 8 | static_cast<unsigned char>(Archive[I]);
  EXPECT_EQ(Stored, AdlerOfMarkedZeros(Size, Marks));

  ExpectDone(Unpack({"a.ark", "NUL"}, {}, 600));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"a.ark", "in"}));
}

}  // namespace
