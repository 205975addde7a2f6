#pragma once
// Guards around the two places where Qt and its web engine end the process
// on their own when they cannot start: the toolkit aborts when it finds no
// display, and the engine exits when it refuses to run. Both become the
// program's one-line fatal stop with exit code 101.
#include <string>

namespace quillmark::shell::qt {

// While alive, the toolkit's messages are held back; a fatal one becomes one
// line ("error while running the application: ...") and exit code 101. On
// destruction the held messages are passed on as usual.
class ToolkitStartGuard {
 public:
  ToolkitStartGuard();
  ToolkitStartGuard(const ToolkitStartGuard&) = delete;
  ToolkitStartGuard& operator=(const ToolkitStartGuard&) = delete;
  ~ToolkitStartGuard();
};

// While alive, an exit of the process (the engine's own) becomes the one line
// "error while running the application: the web engine refused to start"
// and exit code 101.
class EngineStartGuard {
 public:
  EngineStartGuard();
  EngineStartGuard(const EngineStartGuard&) = delete;
  EngineStartGuard& operator=(const EngineStartGuard&) = delete;
  ~EngineStartGuard();
};

// Why the engine will refuse to start in this process, or empty when it
// will not: as root it runs only with its sandbox switched off.
std::string engine_refusal();

// On a Wayland desktop the program runs through XWayland: a frameless window
// can only be centred and moved there. Must run before the toolkit starts;
// leaves an explicit QT_QPA_PLATFORM alone.
void prefer_xwayland();

// Adds a Chromium switch to those the engine starts with (QTWEBENGINE_CHROMIUM_FLAGS,
// whatever the environment set there kept). Must run before the engine starts.
void add_engine_flag(const char* flag);

}  // namespace quillmark::shell::qt
