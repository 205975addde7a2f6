// prepare_process and the replaced global operator new family. This file is
// linked into every executable that links quillmark_context (see
// context/CMakeLists.txt), so the replacement holds in each of them.
#include <cstdlib>
#include <new>

#include "quillmark/process.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(_WIN32)
#include <malloc.h>  // _aligned_malloc, _aligned_free
#endif

namespace quillmark {

void prepare_process() noexcept {
#if defined(__GLIBC__)
  // Every request the web view makes for an asset decompresses it again (the
  // table keeps no decompressed copy): the decoder's window and tables and the
  // growing output buffer, some hundreds of KiB for the document, up to a few
  // MiB for a large asset (4 MiB window). With glibc's defaults such buffers
  // are mapped and unmapped, or trimmed off the heap, on every request, and
  // each request then pays page faults for its whole buffers: decoding the
  // document took 3 to 4 times as long as with the settings below, and get
  // 1.55x to 1.65x a bare one-shot decode against 1.03x to 1.05x
  // (bench/asset_table_bench). So blocks up to 8 MiB come from the heap, and
  // up to 16 MiB of free heap top stay for the next request; the cost is at
  // most that much more resident memory.
  mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
#endif
}

}  // namespace quillmark

// ---- the global operator new family ---------------------------------------------
// The throwing forms never throw: memory that cannot be had ends the process
// (quillmark::out_of_memory). The nothrow forms answer nullptr as usual.

namespace {

void* allocate_aligned(std::size_t bytes, std::align_val_t alignment) noexcept {
  const auto align = static_cast<std::size_t>(alignment);
  if (bytes == 0) bytes = 1;
#if defined(_WIN32)
  return _aligned_malloc(bytes, align);
#else
  // aligned_alloc wants a multiple of the alignment; the sum cannot wrap
  // unless the request could never be met anyway.
  const std::size_t rounded = (bytes + align - 1) / align * align;
  return rounded < bytes ? nullptr : std::aligned_alloc(align, rounded);
#endif
}

void release_aligned(void* memory) noexcept {
#if defined(_WIN32)
  _aligned_free(memory);
#else
  std::free(memory);
#endif
}

void* allocate_aligned_or_exit(std::size_t bytes, std::align_val_t alignment) noexcept {
  void* memory = allocate_aligned(bytes, alignment);
  if (memory == nullptr) quillmark::out_of_memory(bytes);
  return memory;
}

void* allocate_or_null(std::size_t bytes) noexcept { return std::malloc(bytes == 0 ? 1 : bytes); }

}  // namespace

void* operator new(std::size_t bytes) { return quillmark::allocate_or_exit(bytes); }
void* operator new[](std::size_t bytes) { return quillmark::allocate_or_exit(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return allocate_or_null(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return allocate_or_null(bytes); }
void* operator new(std::size_t bytes, std::align_val_t alignment) {
  return allocate_aligned_or_exit(bytes, alignment);
}
void* operator new[](std::size_t bytes, std::align_val_t alignment) {
  return allocate_aligned_or_exit(bytes, alignment);
}
void* operator new(std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_aligned(bytes, alignment);
}
void* operator new[](std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_aligned(bytes, alignment);
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { release_aligned(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { release_aligned(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { release_aligned(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { release_aligned(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept { release_aligned(memory); }
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept { release_aligned(memory); }
