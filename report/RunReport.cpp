// The run report. Prints nothing yet: the figures come with their own change.
#include "report/RunReport.h"

void RunReport(long double StartTime, std::int64_t InputSize, std::int64_t OutputSize) {
  (void)StartTime;
  (void)InputSize;
  (void)OutputSize;
}
