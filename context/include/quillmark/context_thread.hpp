#pragma once
// The context-creation thread: the application context is built on a thread
// of its own with an 8 MiB stack, and handed back through the thread's result.
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "quillmark/app_context.hpp"

namespace quillmark {

// A thread with a stack of a chosen size. Standard C++ cannot set a stack
// size, so this is the one place that uses the platform's thread API
// (pthreads; on Windows _beginthreadex with the size as the stack's
// reservation). The thread is joined at the latest when the handle is
// destroyed.
class StackThread {
 public:
  // Starts `body` on a new thread with `stack_bytes` of stack, named `name`
  // as far as the platform allows (Linux keeps 15 bytes of it; Windows names
  // threads from version 10 1607 on). `body` must not throw. Throws
  // quillmark::Error "unable to create thread with <size> stack: <system
  // error>" when the thread cannot be started.
  StackThread(std::size_t stack_bytes, std::string_view name, std::function<void()> body);
  StackThread(const StackThread&) = delete;
  StackThread& operator=(const StackThread&) = delete;
  ~StackThread();

  // Waits for the thread to end; does nothing when it was joined already.
  void join();

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

inline constexpr std::size_t kContextThreadStackBytes = std::size_t{8} * 1024 * 1024;
inline constexpr std::string_view kContextThreadName = "creation of generated AppContext";

// The outcome of building the context: the context, or the failure that
// ended the build.
using ContextOutcome = std::variant<AppContext, std::exception_ptr>;

// The result slot the thread shares with whoever joins it; freed by the last
// of the two to let go of it.
struct ContextResultSlot {
  std::optional<ContextOutcome> outcome;
};

// Entry of the context-creation thread: runs `job` (normally make_context),
// catches a failure at the thread's edge and stores the outcome in `slot`.
// Memory that cannot be had ends the process at once instead
// (quillmark/process.hpp), also when some code throws std::bad_alloc itself.
void context_thread_body(std::function<AppContext()> job, std::shared_ptr<ContextResultSlot> slot) noexcept;

// Runs `job` on the context-creation thread and waits for it. Throws
// quillmark::Error when the thread cannot be started; a failure of the job is
// returned as the outcome's exception.
ContextOutcome create_context_on_thread(std::function<AppContext()> job);

}  // namespace quillmark
