// The copy in blocks.
#include "command/Transfer.h"

#include "command/Interrupts.h"
#include "command/Progress.h"

void CopyBlocks(TLargeCachedFile& In, TLargeCachedFile& Out, std::int64_t Total) {
  // What Out holds already (the input's first block, read before the
  // archive was made) is done.
  std::int64_t Done = Out.GetSize();
  while (Done < Total) {
    CheckInterrupt();
    ShowProgress(Done, Total);
    std::int64_t Block = Total - Done;
    if (Block > ChunkSize) Block = ChunkSize;
    Out.CopyFrom(In, static_cast<std::uint32_t>(Block));
    Done += Block;
  }
  CheckInterrupt();
}
