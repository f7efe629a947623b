// The tests' door into TLargeCachedFile's private fields, which the class
// names as its friend: Watch(F) sees them, read only, to check the rules
// they obey (the rules are stated beside each field in LargeCachedFile.h);
// Stage(F) sets the few that a test changes to reach a state no sequence of
// public calls reaches (a mode with no file behind it, a stream broken in
// the middle of a run). Both hold references into F: they are used at once,
// and never outlive it. The fuzz body reads the same view to check each step.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "libLargeCachedFile/LargeCachedFile.h"
#include "libLargeFile/LargeFile.h"

class TLargeCachedFilePeer {
 public:
  struct TView {
    const TLargeFile& File;
    const std::uint32_t& CacheSize;
    const TBuffer& Cache;
    const std::uint32_t& CachePos;
    const std::int64_t& Size;
    const std::int64_t& Position;
    const bool& Closed;
    const TFileMode& Mode;
    const z_stream& ZStream;
    const std::int64_t& DiskPosition;
    const std::int64_t& DiskSize;
    const TBuffer& ZipBuffer;
  };
  static TView Watch(const TLargeCachedFile& F) {
    return {F.File,   F.CacheSize, F.Cache,   F.CachePos,     F.Size,     F.Position,
            F.Closed, F.Mode,      F.ZStream, F.DiskPosition, F.DiskSize, F.ZipBuffer};
  }

  struct TStage {
    std::int64_t& Size;
    std::int64_t& Position;
    std::int64_t& DiskSize;
    TFileMode& Mode;
    z_stream& ZStream;
  };
  static TStage Stage(TLargeCachedFile& F) {
    return {F.Size, F.Position, F.DiskSize, F.Mode, F.ZStream};
  }
};

inline TLargeCachedFilePeer::TView Watch(const TLargeCachedFile& F) {
  return TLargeCachedFilePeer::Watch(F);
}
inline TLargeCachedFilePeer::TStage Stage(TLargeCachedFile& F) {
  return TLargeCachedFilePeer::Stage(F);
}
