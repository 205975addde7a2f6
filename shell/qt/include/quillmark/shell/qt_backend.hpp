#pragma once
// The Qt 6 backend of the shell: Qt Widgets + Qt WebEngine + Qt WebChannel.
// Nothing of Qt shows in this header; the program only creates it.
//
// What it adds beyond the seam's contract:
// - start(): runs the program through XWayland on a Wayland desktop (a
//   frameless window can only be centred and moved there); registers the
//   application origin's scheme (secure, local) before the toolkit starts;
//   gives the toolkit and the web engine the program's name alone, never the
//   user's arguments; turns the toolkit's own start failure (no display) and
//   the engine's refusal to start into a failed start instead of an abort;
//   makes SIGTERM, SIGINT and SIGHUP end the loop cleanly with exit code 0.
// - The web view keeps its profile (local storage included) in the data
//   folder; pages are deleted before the profile so the last change is
//   written.
// - Every Qt callback catches and turns failures into values or one line on
//   the standard error stream.
#include <memory>

#include "quillmark/shell/backend.hpp"

namespace quillmark::shell {

std::unique_ptr<Backend> make_qt_backend();

}  // namespace quillmark::shell
