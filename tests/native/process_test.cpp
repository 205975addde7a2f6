// Memory that cannot be had ends the process at once, on any thread, with
// "memory allocation of N bytes failed" and an abort, never exit code 101.
// This executable never calls prepare_process: the replaced operator new is
// in it because it links quillmark_context.
#include "quillmark/process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <functional>
#include <new>
#include <string>
#include <thread>

#include "quillmark/context_thread.hpp"

namespace {

// No system has this much address space, whatever its overcommit rule.
constexpr std::size_t kHuge = std::size_t{1} << 62;

// Keeps the compiler from dropping an allocation whose result goes unused.
void keep(void* p) { asm volatile("" : : "g"(p) : "memory"); }

std::size_t huge() {
  static volatile std::size_t size = kHuge;
  return size;
}

TEST(OutOfMemoryDeathTest, EndsTheProcessWithTheSizeOnAnyThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    std::function<void()> run;
    std::string message;
  };
  const std::string huge_failed = "^memory allocation of " + std::to_string(kHuge) + " bytes failed\n$";
  const Case cases[] = {
      {"operator new on the main thread", [] { keep(::operator new(huge())); }, huge_failed},
      {"new[] on the main thread", [] { keep(new char[huge()]); }, huge_failed},
      {"aligned new", [] { keep(::operator new(huge(), std::align_val_t{64})); }, huge_failed},
      {"operator new on another thread", [] { std::thread([] { keep(::operator new(huge())); }).join(); },
       huge_failed},
      {"operator new on the context-creation thread",
       [] {
         quillmark::create_context_on_thread([]() -> quillmark::AppContext {
           keep(::operator new(huge()));
           throw 0;
         });
       },
       huge_failed},
      {"the allocator given to C libraries", [] { keep(quillmark::allocate_or_exit(huge())); }, huge_failed},
      {"a std::bad_alloc thrown on the context-creation thread",
       [] { quillmark::create_context_on_thread([]() -> quillmark::AppContext { throw std::bad_alloc(); }); },
       "^memory allocation failed\n$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(c.run(), ::testing::KilledBySignal(SIGABRT), c.message);
  }
}

TEST(OutOfMemory, TheNothrowFormsStillAnswerNull) {
  EXPECT_EQ(::operator new(huge(), std::nothrow), nullptr);
  EXPECT_EQ(new (std::nothrow) char[huge()], nullptr);
  EXPECT_EQ(::operator new(huge(), std::align_val_t{64}, std::nothrow), nullptr);
  EXPECT_EQ(::operator new[](huge(), std::align_val_t{64}, std::nothrow), nullptr);
  // And what they do give is usable.
  auto* small = new (std::nothrow) int[4]{1, 2, 3, 4};
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small[3], 4);
  delete[] small;
}

}  // namespace
