/*
 * Runs submitted jobs on a fixed set of threads that take them in FIFO order from one queue
 * guarded by a single mutex. submit queues a job and wakes one worker. wait_idle blocks until the
 * queue is empty and no job is running. stop refuses new jobs, lets the workers drain the queue,
 * and joins them. Exceptions thrown by jobs are reported as lines and never escape a worker.
 */
#include "quillmark/shell/worker_pool.hpp"

#include <exception>

#include "quillmark/shell/diagnostics.hpp"

namespace quillmark::shell {

WorkerPool::WorkerPool(std::size_t threads) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void WorkerPool::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return jobs_.empty() && running_ == 0; });
}

void WorkerPool::stop() {
  {
    std::lock_guard lock(mutex_);
    // A repeated stop, including the destructor's, returns at once.
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_)
    if (thread.joinable()) thread.join();
  threads_.clear();
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      // Workers exit only once the queue is empty, so jobs queued before stop still run.
      if (jobs_.empty()) return;  // stopping, nothing left
      job = std::move(jobs_.front());
      jobs_.pop_front();
      ++running_;
    }
    try {
      job();
    } catch (const std::exception& e) {
      report_line(std::string("a bridge worker job failed: ") + e.what());
    } catch (...) {
      report_line("a bridge worker job failed");
    }
    {
      std::lock_guard lock(mutex_);
      --running_;
      // Waiters are woken only when the last running job finishes with nothing queued.
      if (jobs_.empty() && running_ == 0) idle_.notify_all();
    }
  }
}

}  // namespace quillmark::shell
