// The run report: four lines printed after "Done.", from the time since
// StartTime, the input's size and the output's size.
#pragma once

#include <cstdint>

// Prints "Packing time: ...", "Input  speed: ...", "Output speed: ..." and
// "In/Out ratio: ..." through WriteLine. StartTime is a reading of
// plat::MonotonicSeconds; the report takes its own second reading first.
void RunReport(long double StartTime, std::int64_t InputSize, std::int64_t OutputSize);
