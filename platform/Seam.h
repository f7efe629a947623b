// The hooks through which the POSIX backend meets the test seam (Fault.h).
// In the product (ARKPAK_FAULTS not defined) each hook is the plain thing it
// stands for, and no code or data of the seam is linked:
//
//   ARK_FAULT(Op, CountPointer)  0: the call runs as usual. (Test build: may
//                                fail the call, stop or signal the process.)
//   ARK_POINT(Op)                nothing. (Test build: a named point of a
//                                call, where the process may stop or signal.)
//   ARK_SYS(Function)            the system call ::Function. (Test build: the
//                                same call, which the recorder logs once it
//                                has succeeded, with the identities of what
//                                it changed: platform/FaultPosix.cpp.)
//   ARK_CLOCK(Seconds)           Seconds. (Test build: a stepped clock when
//                                a test asks for one.)
//
// A backend carries the seam by these hooks alone, each in the place of the
// thing it stands for:
//
//   if (std::uint32_t Injected = ARK_FAULT(CreateFileA, nullptr))
//     return fail with Injected;
//   ARK_POINT(NameJudged);
//   while (ARK_SYS(fsync)(Fd) != 0) ...
#pragma once

#include <cstdint>

#if defined(ARKPAK_FAULTS)
#include "platform/Fault.h"
#include "platform/FaultPosix.h"
#define ARK_FAULT(Op, CountPointer) \
  (::plat::fault::Check(::plat::fault::TOp::Op, (CountPointer)))
#define ARK_POINT(Op) ((void)::plat::fault::Check(::plat::fault::TOp::Op, nullptr))
#define ARK_SYS(Function) ::plat::fault::sys::Function
#define ARK_CLOCK(Seconds) (::plat::fault::Clock(Seconds))
#else
#define ARK_FAULT(Op, CountPointer) (static_cast<std::uint32_t>(0))
#define ARK_POINT(Op) ((void)0)
#define ARK_SYS(Function) ::Function
#define ARK_CLOCK(Seconds) (Seconds)
#endif
