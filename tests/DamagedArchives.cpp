// The damaged archives; see DamagedArchives.h.
#include "tests/DamagedArchives.h"

#include "tests/TestUtil.h"

namespace arktest {

namespace {

// Most rows damage one intact archive of 200,000 bytes of text. Fixed seeds make the bytes the
// same in each run, so the expected texts can be exact.
std::vector<TDamagedArchive> MakeDamagedArchives() {
  const std::string Data = TextBytes(200000, 5);
  const std::string Good = ArchiveOf(Data);
  // The compressed body without its header, to be joined with headers that state another length.
  const std::string Stream = Good.substr(HeaderSize);
  const auto Size = static_cast<std::int64_t>(Data.size());
  std::string Flipped = Good;
  Flipped[Good.size() / 2] = static_cast<char>(Flipped[Good.size() / 2] ^ 0x04);
  std::string BadCheck = Good;
  // The last byte belongs to the checksum that ends a zlib stream, so the data still inflates in
  // full and the mismatch shows only at the end.
  BadCheck.back() = static_cast<char>(BadCheck.back() ^ 1);
  const std::string Dictionary = DictionaryStream(Data, "archive large file stream");
  // The placeholder header followed by the first 4096 bytes of a stream. Random bytes hardly
  // compress, so the stream is far longer than that and the cut falls inside it.
  const std::string Unfinished =
      Int64LE(UnfinishedMark) + DeflateLevel6(RandomBytes(20000, 10)).substr(0, 4096);
  // Damage in the second compressed block, after a whole block of output
  // has been read back.
  std::string Large = ArchiveOf(RandomBytes(ChunkSize + ChunkSize / 2, 6));
  // Random data keeps the archive about as long as its input, one and a half blocks, so this index
  // lies well within it.
  Large[ChunkSize + 1000] = static_cast<char>(Large[ChunkSize + 1000] ^ 0x01);

  // The suffix names the method that refuses the archive, and so pins down where the damage is
  // noticed. Trailing bytes are reported by CheckZipEnd when the header fits, but by ReadBufferZip
  // when the header asks for one byte more.
  const std::string Open = " in TLargeCachedFile.OpenZip";
  const std::string End = " in TLargeCachedFile.CheckZipEnd";
  const std::string Read = " in TLargeCachedFile.ReadBufferZip";
  const std::string Inflate = "Inflate error in TLargeThreadedFile.ReadBufferZip";
  const std::string BeyondEof = "Read beyond EOF" + Read;
  const std::string Never = "Archive was never finished (its writing was cut short)";
  // An empty text marks the row whose failure depends on the random bytes. The last two rows are
  // built from Large and flagged so, as they need more than one block.
  return {
      {"empty file", "", "Archive is shorter than its header" + Open, false},
      {"shorter than the header", Good.substr(0, 5), "Archive is shorter than its header" + Open,
       false},
      {"negative length", Int64LE(-5) + Stream, "Archive header holds a negative length" + Open,
       false},
      {"one flipped bit", Flipped, Inflate, false},
      {"checksum does not match", BadCheck, Inflate, false},
      {"cut by one byte", Good.substr(0, Good.size() - 1),
       "Compressed stream ends before its end mark" + End, false},
      {"cut in half", Good.substr(0, Good.size() / 2), BeyondEof, false},
      {"header one larger", Int64LE(Size + 1) + Stream, BeyondEof, false},
      {"header one smaller", Int64LE(Size - 1) + Stream,
       "Compressed stream holds more bytes than the header states" + End, false},
      {"bytes after the stream", Good + "trailing",
       "Data follows the end of the compressed stream" + End, false},
      {"bytes after the stream, header one larger", Int64LE(Size + 1) + Stream + "trailing",
       "Data follows the end of the compressed stream" + Read, false},
      {"a second stream after the first", Good + Stream,
       "Data follows the end of the compressed stream" + End, false},
      {"preset dictionary", Int64LE(Size) + Dictionary,
       "Compressed stream needs a preset dictionary" + Read, false},
      {"preset dictionary, header 0", Int64LE(0) + Dictionary,
       "Compressed stream needs a preset dictionary" + End, false},
      {"random bytes", RandomBytes(100000, 7), "", false},
      {"random bytes after a fitting header", Int64LE(1000) + RandomBytes(5000, 12), Inflate,
       false},
      {"writing never finished", Unfinished, Never + End, false},
      {"a finished stream under the placeholder header", Int64LE(UnfinishedMark) + Stream,
       Never + End, false},
      {"the placeholder header and nothing else", Int64LE(UnfinishedMark), Never + Open, false},
      {"one flipped bit late in a large archive", Large, Inflate, true},
      // Cut exactly where a 7,340,032-byte read of the stream ends: every
      // byte of the file has been read when more is wanted.
      {"cut at the end of the first compressed block", Large.substr(0, HeaderSize + ChunkSize),
       BeyondEof, true},
  };
}

}  // namespace

// The local static is filled on the first call, and later calls share the same table. Callers may
// keep the reference for the rest of the program.
const std::vector<TDamagedArchive>& DamagedArchives() {
  static const std::vector<TDamagedArchive> Table = MakeDamagedArchives();
  return Table;
}

}  // namespace arktest
