// The Windows API as the Windows backend includes it: windows.h, lean and
// without the min and max macros. Include platform/Platform.h first:
// windows.h defines some of its names (INVALID_HANDLE_VALUE, CREATE_NEW, ...)
// as macros.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
