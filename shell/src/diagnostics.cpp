/*
 * Sends diagnostic lines to the sink a ReportCatcher has installed or, when there is none, to
 * stderr with a trailing newline. One process-wide mutex guards the sink. A ReportCatcher swaps
 * its sink in when built and puts the previous one back when destroyed, so catchers nest and must
 * end in reverse order. stop_process reports one line and then ends the process at once.
 */
#include "quillmark/shell/diagnostics.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace quillmark::shell {
namespace {

std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void(std::string_view)>& current_sink() {
  static std::function<void(std::string_view)> sink;
  return sink;
}

}  // namespace

void report_line(std::string_view line) {
  std::lock_guard lock(sink_mutex());
  if (current_sink()) {
    // The sink runs with the mutex held, so it must not call report_line or build a ReportCatcher,
    // since std::mutex is not recursive.
    current_sink()(line);
    return;
  }
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string application_failure_line(std::string_view error) {
  return "error while running the application: " + std::string(error);
}

void stop_process(std::string_view line) {
  report_line(line);
  // _Exit runs no atexit handlers or static destructors, so the report has to be complete before
  // this call.
  std::_Exit(kFatalExitCode);
}

ReportCatcher::ReportCatcher(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(sink_mutex());
  previous_ = std::exchange(current_sink(), std::move(sink));
}

ReportCatcher::~ReportCatcher() {
  std::lock_guard lock(sink_mutex());
  current_sink() = std::move(previous_);
}

}  // namespace quillmark::shell
