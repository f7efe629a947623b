// The archive format, and the block size of the commands: one home for what
// the library, the commands, the tests, the fuzz target and the benchmark
// must agree on. Header-only, with no other dependency, so that every one of
// them can include it.
//
// An archive is, little-endian:
//   offset 0, 8 bytes (HeaderSize): the number of uncompressed bytes, a
//     signed 64-bit integer, never negative. While the archive is written,
//     and in an archive whose writing never finished, it holds UnfinishedMark.
//   offset 8 to the end: one zlib stream (RFC 1950) of those bytes, made with
//     zlib's defaults (level 6, 32 KiB window, memory level 8): 78 9C ...,
//     ending with the Adler-32 of the uncompressed bytes. Nothing follows it.
//   The archive of an empty input is 00 x 8, then 78 9C 03 00 00 00 00 01.
#pragma once

#include <cstdint>

namespace archive {

// The header's length, and so the offset of the stream.
inline constexpr std::int64_t HeaderSize = 8;

// What the header holds until the archive is finished: its own length, a
// value no finished archive of that stream can have (an archive of 8 bytes
// whose stream holds more is unfinished).
inline constexpr std::int64_t UnfinishedMark = 8;

// Writes Length as the 8 header bytes at Target.
inline void PutHeader(unsigned char* Target, std::int64_t Length) {
  const auto Bits = static_cast<std::uint64_t>(Length);
  for (int I = 0; I < 8; ++I) Target[I] = static_cast<unsigned char>(Bits >> (8 * I));
}

// The length the 8 header bytes at Source hold.
inline std::int64_t GetHeader(const unsigned char* Source) {
  std::uint64_t Bits = 0;
  for (int I = 7; I >= 0; --I) Bits = (Bits << 8) | Source[I];
  return static_cast<std::int64_t>(Bits);
}

}  // namespace archive

// The commands' block: the cache size of both files of a run, and the
// largest block copied at once (7 MiB). An archive does not depend on it.
inline constexpr std::uint32_t ChunkSize = 7340032;
