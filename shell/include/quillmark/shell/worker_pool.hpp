#pragma once
// The worker threads that run admitted bridge commands. Jobs run in the
// order submitted, several at a time. stop() (and the destructor) lets the
// jobs already queued finish, then joins every thread; a job submitted after
// that is refused.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmark::shell {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  // False when the pool has stopped; the job is then not run.
  bool submit(std::function<void()> job);
  // Waits until no job is queued or running.
  void wait_idle();
  void stop();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quillmark::shell
