// The copy in blocks.
#include "command/Transfer.h"

#include "command/Interrupts.h"
#include "command/Progress.h"

void CopyBlocks(TLargeCachedFile& In, TLargeCachedFile& Out, std::int64_t Total) {
  // What Out holds already (the input's first block, read before the
  // archive was made) goes through the loop as a block copied: the same
  // checks, the same progress, no second read.
  const std::int64_t Held = Out.GetSize();
  std::int64_t Done = 0;
  while (Done < Total) {
    CheckInterrupt();
    ShowProgress(Done, Total);
    std::int64_t Block = Total - Done;
    if (Block > ChunkSize) Block = ChunkSize;
    if (Done >= Held) Out.CopyFrom(In, static_cast<std::uint32_t>(Block));
    Done += Block;
  }
  CheckInterrupt();
}
