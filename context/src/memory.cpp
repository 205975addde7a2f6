// The out-of-memory stop: one line on the standard error stream, then abort.
// Written without allocating, since there is nothing left to allocate.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "quillmark/process.hpp"

#if defined(_WIN32)
#include "windows_api.hpp"
#else
#include <cerrno>
#include <unistd.h>
#endif

namespace quillmark {
namespace {

void write_to_stderr(std::string_view text) noexcept {
#if defined(_WIN32)
  const HANDLE stream = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  if (stream != nullptr && stream != INVALID_HANDLE_VALUE)
    WriteFile(stream, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
#else
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
#endif
}

[[noreturn]] void stop() noexcept {
#if defined(_WIN32)
#if defined(_MSC_VER)
  __fastfail(FAST_FAIL_FATAL_APP_EXIT);
#elif defined(__x86_64__) || defined(__i386__)
  // The system's fast-fail request (what __fastfail compiles to); MinGW's
  // headers do not offer the intrinsic.
  __asm__ volatile("int $0x29" : : "c"(FAST_FAIL_FATAL_APP_EXIT) : "memory");
#endif
#endif
  std::abort();
}

}  // namespace

void out_of_memory(std::size_t bytes) noexcept {
  constexpr std::string_view kBefore = "memory allocation of ";
  constexpr std::string_view kAfter = " bytes failed\n";
  char line[kBefore.size() + 20 + kAfter.size()];  // 20 digits hold any 64-bit count
  char* end = std::copy(kBefore.begin(), kBefore.end(), line);
  end = std::to_chars(end, line + sizeof line, bytes).ptr;
  end = std::copy(kAfter.begin(), kAfter.end(), end);
  write_to_stderr(std::string_view(line, static_cast<std::size_t>(end - line)));
  stop();
}

void out_of_memory() noexcept {
  write_to_stderr("memory allocation failed\n");
  stop();
}

void* allocate_or_exit(std::size_t bytes) noexcept {
  void* memory = std::malloc(bytes == 0 ? 1 : bytes);
  if (memory == nullptr) out_of_memory(bytes);
  return memory;
}

}  // namespace quillmark
