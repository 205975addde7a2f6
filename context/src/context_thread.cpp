#include "quillmark/context_thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <system_error>

#include "quillmark/error.hpp"

namespace quillmark {
namespace {

std::string describe_size(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024;
  constexpr std::size_t kMiB = kKiB * 1024;
  if (bytes != 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + "MiB";
  if (bytes != 0 && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + "KiB";
  return std::to_string(bytes) + " bytes";
}

[[noreturn]] void fail_to_start(std::size_t stack_bytes, int code) {
  throw Error("unable to create thread with " + describe_size(stack_bytes) + " stack: " +
              std::error_code(code, std::generic_category()).message() + " (os error " + std::to_string(code) + ")");
}

}  // namespace

struct StackThread::Handle {
  pthread_t thread{};
  bool joined = false;
  std::string name;
  std::function<void()> body;

  static void* start(void* self) {
    auto* handle = static_cast<Handle*>(self);
#if defined(__linux__)
    // Linux keeps at most 15 bytes of a thread's name.
    pthread_setname_np(pthread_self(), handle->name.substr(0, 15).c_str());
#endif
    handle->body();
    return nullptr;
  }
};

StackThread::StackThread(std::size_t stack_bytes, std::string_view name, std::function<void()> body)
    : handle_(std::make_unique<Handle>()) {
  handle_->name = std::string(name);
  handle_->body = std::move(body);

  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) fail_to_start(stack_bytes, rc);
  struct AttrGuard {
    pthread_attr_t* attr;
    ~AttrGuard() { pthread_attr_destroy(attr); }
  } guard{&attr};
  if (int rc = pthread_attr_setstacksize(&attr, stack_bytes); rc != 0) fail_to_start(stack_bytes, rc);
  if (int rc = pthread_create(&handle_->thread, &attr, &Handle::start, handle_.get()); rc != 0)
    fail_to_start(stack_bytes, rc);
}

StackThread::~StackThread() { join(); }

void StackThread::join() {
  if (!handle_ || handle_->joined) return;
  pthread_join(handle_->thread, nullptr);
  handle_->joined = true;
}

void context_thread_body(std::function<AppContext()> job, std::shared_ptr<ContextResultSlot> slot) noexcept {
  std::optional<ContextOutcome> outcome;
  try {
    outcome.emplace(std::in_place_index<0>, job());
  } catch (const std::bad_alloc&) {
    std::fputs("memory allocation failed while building the application context\n", stderr);
    std::abort();
  } catch (...) {
    outcome.emplace(std::in_place_index<1>, std::current_exception());
  }
  slot->outcome.reset();
  slot->outcome = std::move(outcome);
  slot.reset();
}

ContextOutcome create_context_on_thread(std::function<AppContext()> job) {
  auto slot = std::make_shared<ContextResultSlot>();
  {
    StackThread thread(kContextThreadStackBytes, kContextThreadName, [job = std::move(job), shared = slot]() mutable {
      context_thread_body(std::move(job), std::move(shared));
    });
    thread.join();
  }
  if (!slot->outcome) throw Error("the context-creation thread ended without a result");
  return std::move(*slot->outcome);
}

}  // namespace quillmark
