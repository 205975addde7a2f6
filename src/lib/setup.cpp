// The set-up step and the program's handlers.
#include "app.hpp"
#include "quillmark/shell/diagnostics.hpp"

namespace tellora {

namespace shell = quillmark::shell;

bool is_minimized_start(const shell::CommandLine& command_line) { return command_line.has(kMinimizedArgument); }

std::optional<shell::WindowHandle> main_window(shell::Application& app) { return app.window(kMainWindow); }

shell::Status setup_app(shell::Application& app) {
  // Start at log-on and the notification-area icon with its menu belong here.
  auto window = main_window(app);
  if (!window) return shell::failure("the window main does not exist");
  if (!is_minimized_start(app.command_line())) {
    if (shell::Status shown = window->show(); !shown) return shown;
  }
  return shell::success();
}

void on_window_event(shell::Application& app, const shell::WindowHandle& window, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEvent::Kind::close_requested) return;
  if (shell::Status hidden = window.hide(); !hidden) {
    // A window request on the main thread does not fail; if it ever does,
    // the program cannot keep its window rule and stops.
    shell::report_line("failed to hide window " + window.label() + ": " + hidden.error());
    (void)app.exit(shell::kFatalExitCode);
  }
  event.prevent_close();
}

void on_second_start(shell::Application& app, std::string_view message) {
  if (message != kShowMessage) {
    shell::report_line("a later start asked for something unknown; ignored");
    return;
  }
  auto window = main_window(app);
  if (!window) return;
  for (shell::Status done : {window->show(), window->set_focus()}) {
    if (!done) {
      shell::report_line("failed to show window main: " + done.error());
      (void)app.exit(shell::kFatalExitCode);
      return;
    }
  }
}

}  // namespace tellora
