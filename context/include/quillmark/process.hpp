#pragma once
// Process-wide set-up, and what happens when memory cannot be had.
//
// Memory that cannot be had ends the process at once, on whichever thread
// asked for it: "memory allocation of N bytes failed" (or "memory allocation
// failed" when N is not known) goes to the standard error stream and the
// process aborts (on Windows through the system's fast-fail), so its exit code
// is the system's, never 101. The global operator new family is replaced for
// every executable that links quillmark_context, whether or not it calls
// prepare_process: no std::bad_alloc comes out of it for a failure handler to
// catch. The nothrow forms still answer nullptr, as their callers ask.
// allocate_or_exit does the same for the C libraries that take an allocator
// (the Brotli decoder, uriparser).
//
// Nothing here throws or allocates.
#include <cstddef>

namespace quillmark {

// The program's first call (app_main calls it before anything else; the
// benchmarks call it too, so they measure what the program runs). Applies the
// allocator settings the program runs with. Idempotent.
void prepare_process() noexcept;

// Ends the process because `bytes` could not be allocated.
[[noreturn]] void out_of_memory(std::size_t bytes) noexcept;
// Ends the process because memory could not be had, size unknown (a
// std::bad_alloc that some code threw itself).
[[noreturn]] void out_of_memory() noexcept;

// std::malloc that never answers nullptr: memory that cannot be had ends the
// process. Release with std::free.
void* allocate_or_exit(std::size_t bytes) noexcept;

}  // namespace quillmark
