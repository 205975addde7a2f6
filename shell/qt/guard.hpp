#pragma once
// Every callback from Qt into the shell runs inside guarded(): an exception
// must never unwind through Qt's event loop, so it becomes one line on the
// standard error stream naming what failed.
#include <exception>
#include <string>

#include "quillmark/shell/diagnostics.hpp"

namespace quillmark::shell::qt {

template <class F>
void guarded(const char* what, F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    report_line(std::string(what) + " failed: " + e.what());
  } catch (...) {
    report_line(std::string(what) + " failed");
  }
}

}  // namespace quillmark::shell::qt
