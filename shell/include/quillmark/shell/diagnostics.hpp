#pragma once
// The shell's one output of its own: single lines on the standard error
// stream (a refused start, a dropped bridge message, a window request that
// failed after it was posted). Tests may catch the lines instead.
#include <functional>
#include <string>
#include <string_view>

namespace quillmark::shell {

// The exit code of every fatal stop at start.
inline constexpr int kFatalExitCode = 101;

// The line of an application that could not be built or started.
std::string application_failure_line(std::string_view error);

// Reports `line` and ends the process at once with kFatalExitCode; for
// failures inside a toolkit that would otherwise abort.
[[noreturn]] void stop_process(std::string_view line);

// Writes `line` and a newline to the standard error stream, or to the
// current catcher. Thread-safe; a line is never interleaved with another.
void report_line(std::string_view line);

// While alive, every reported line goes to `sink` instead (tests).
class ReportCatcher {
 public:
  explicit ReportCatcher(std::function<void(std::string_view)> sink);
  ReportCatcher(const ReportCatcher&) = delete;
  ReportCatcher& operator=(const ReportCatcher&) = delete;
  ~ReportCatcher();

 private:
  std::function<void(std::string_view)> previous_;
};

}  // namespace quillmark::shell
