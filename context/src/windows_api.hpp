#pragma once
// <windows.h> without the parts the library never uses and without its min and
// max macros. Include only inside `#if defined(_WIN32)`.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
