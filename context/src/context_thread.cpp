/*
 * Runs a job that builds the AppContext on a separate thread with a chosen stack size and name,
 * then hands back the job's value or exception. StackThread owns a Handle on the heap, so the
 * thread's start routine keeps a stable pointer to the name and body. create_context_on_thread
 * needs this order: construct the thread, join it, and only then read the shared result slot.
 */
#include "quillmark/context_thread.hpp"

#include <new>
#include <string>
#include <system_error>

#include "quillmark/error.hpp"
#include "quillmark/process.hpp"

#if defined(_WIN32)
#include "windows_api.hpp"
#include <process.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#else
#include <pthread.h>
#endif

namespace quillmark {
namespace {

// Picks the largest unit that divides evenly. For example, 8388608 gives "8MiB", 2048 gives
// "2KiB", and 1536 or 0 gives the count in bytes.
std::string describe_size(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024;
  constexpr std::size_t kMiB = kKiB * 1024;
  if (bytes != 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + "MiB";
  if (bytes != 0 && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + "KiB";
  return std::to_string(bytes) + " bytes";
}

[[noreturn]] void fail_to_start(std::size_t stack_bytes, std::error_code error) {
  throw Error("unable to create thread with " + describe_size(stack_bytes) + " stack: " + error.message() +
              " (os error " + std::to_string(error.value()) + ")");
}

}  // namespace

struct StackThread::Handle {
#if defined(_WIN32)
  HANDLE thread = nullptr;
#else
  pthread_t thread{};
#endif
  // Set after the first join, so further join calls and the destructor return at once.
  bool joined = false;
  std::string name;
  std::function<void()> body;

  // Runs on the new thread, naming it before the body so the name is already set while the body
  // runs.
  void run() {
    name_this_thread();
    body();
  }

#if defined(_WIN32)
  static unsigned __stdcall start(void* self) {
    static_cast<Handle*>(self)->run();
    return 0;
  }

  // SetThreadDescription exists from Windows 10 version 1607 on; looked up at
  // run time so the program still starts on older systems, unnamed.
  void name_this_thread() const {
    using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return;
    const auto set_description = reinterpret_cast<SetThreadDescriptionFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetThreadDescription")));
    if (set_description == nullptr) return;
    // Measures first, then converts. An empty name or a failed conversion gives length 0 and an
    // empty description.
    const int length = MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(), length);
    set_description(GetCurrentThread(), wide.c_str());
  }
#else
  static void* start(void* self) {
    static_cast<Handle*>(self)->run();
    return nullptr;
  }

  void name_this_thread() const {
#if defined(__linux__)
    // Linux keeps at most 15 bytes of a thread's name.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#endif
  }
#endif
};

// name and body are stored before the thread starts, because the thread reads them through
// handle_.get(). If any start step fails, fail_to_start throws, and no thread refers to the
// Handle.
StackThread::StackThread(std::size_t stack_bytes, std::string_view name, std::function<void()> body)
    : handle_(std::make_unique<Handle>()) {
  handle_->name = std::string(name);
  handle_->body = std::move(body);

#if defined(_WIN32)
  // The size is the stack's reservation, as on the other systems, not the
  // memory committed at start.
  if (stack_bytes > UINT_MAX) fail_to_start(stack_bytes, std::make_error_code(std::errc::invalid_argument));
  const std::uintptr_t thread = _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), &Handle::start,
                                               handle_.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  // _beginthreadex reports failure as 0 and leaves the cause in _doserrno.
  if (thread == 0) fail_to_start(stack_bytes, std::error_code(static_cast<int>(_doserrno), std::system_category()));
  handle_->thread = reinterpret_cast<HANDLE>(thread);
#else
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) fail_to_start(stack_bytes, std::error_code(rc, std::generic_category()));
  // Destroys the attributes on every exit, including the throws below.
  struct AttrGuard {
    pthread_attr_t* attr;
    ~AttrGuard() { pthread_attr_destroy(attr); }
  } guard{&attr};
  if (int rc = pthread_attr_setstacksize(&attr, stack_bytes); rc != 0)
    fail_to_start(stack_bytes, std::error_code(rc, std::generic_category()));
  if (int rc = pthread_create(&handle_->thread, &attr, &Handle::start, handle_.get()); rc != 0)
    fail_to_start(stack_bytes, std::error_code(rc, std::generic_category()));
#endif
}

// Joining here means the thread never outlives the Handle it reads.
StackThread::~StackThread() { join(); }

void StackThread::join() {
  if (!handle_ || handle_->joined) return;
#if defined(_WIN32)
  WaitForSingleObject(handle_->thread, INFINITE);
  CloseHandle(handle_->thread);
#else
  pthread_join(handle_->thread, nullptr);
#endif
  handle_->joined = true;
}

// Never lets an exception escape the thread. Any failure other than an allocation failure is
// stored as the second alternative of the outcome.
void context_thread_body(std::function<AppContext()> job, std::shared_ptr<ContextResultSlot> slot) noexcept {
  std::optional<ContextOutcome> outcome;
  try {
    outcome.emplace(std::in_place_index<0>, job());
  } catch (const std::bad_alloc&) {
    // out_of_memory ends the process, so no outcome is stored.
    out_of_memory();  // thrown by some code itself; operator new never throws
  } catch (...) {
    outcome.emplace(std::in_place_index<1>, std::current_exception());
  }
  // Destroys any earlier outcome before the new one is moved in.
  slot->outcome.reset();
  slot->outcome = std::move(outcome);
  // Drops this thread's share of the slot before the thread ends.
  slot.reset();
}

ContextOutcome create_context_on_thread(std::function<AppContext()> job) {
  auto slot = std::make_shared<ContextResultSlot>();
  {
    // The lambda holds its own share of the slot, so the slot lives as long as the thread needs
    // it, whichever side finishes first.
    StackThread thread(kContextThreadStackBytes, kContextThreadName, [job = std::move(job), shared = slot]() mutable {
      context_thread_body(std::move(job), std::move(shared));
    });
    // After join the slot's contents written on the thread are visible here. The enclosing block
    // also runs the StackThread destructor before the slot is read.
    thread.join();
  }
  // This is reached only if the job left no outcome at all. A thrown job comes back inside the
  // returned outcome, not as an exception here.
  if (!slot->outcome) throw Error("the context-creation thread ended without a result");
  return std::move(*slot->outcome);
}

}  // namespace quillmark
