// The set-up step and the program's handlers.
#include "app.hpp"
#include "quillmark/shell/diagnostics.hpp"

namespace tellora {

namespace shell = quillmark::shell;

bool is_minimized_start(const shell::CommandLine& command_line) { return command_line.has(kMinimizedArgument); }

std::optional<shell::WindowHandle> main_window(shell::Application& app) { return app.window(kMainWindow); }

shell::Status setup_app(shell::Application& app) {
  // 1.-2. Start at log-on, written again at every start; the result is
  // ignored entirely.
  if (shell::LogonStart* logon = app.logon_start()) (void)logon->enable();

  // 3. The command line.
  const bool minimized = is_minimized_start(app.command_line());

  // 4.-5. The window: shown, unless only the icon is wanted.
  auto window = main_window(app);
  if (!window) shell::stop_process("the set-up step found no window main");
  if (!minimized) {
    if (shell::Status shown = window->show(); !shown) return shown;
  }

  // 6.-8. The menu.
  auto show = app.create_menu_item({std::string(kShowItem), "Show Tellora", true, std::nullopt});
  if (!show) return show.failure();
  auto exit = app.create_menu_item({std::string(kExitItem), "Exit", true, std::nullopt});
  if (!exit) return exit.failure();
  auto menu = app.create_menu({show.value(), exit.value()});
  if (!menu) return menu.failure();

  // 9. The icon: a copy of the default window icon.
  const auto& icon = app.context().default_window_icon;
  if (!icon) shell::stop_process("the set-up step found no default window icon in the application context");
  shell::TrayIconDefinition tray{
      .icon = {std::vector<std::uint8_t>(icon->rgba.begin(), icon->rgba.end()), icon->width, icon->height},
      .tooltip = std::string(kTooltip),
      .menu = std::move(menu.value()),
      .menu_on_left_click = true,
      .on_menu_event = on_menu_event,
      .on_tray_icon_event = on_tray_icon_event,
  };
  if (auto added = app.add_tray_icon(std::move(tray)); !added) return added.failure();
  return shell::success();
}

void show_main_window(shell::Application& app) {
  auto window = main_window(app);
  if (!window) return;
  for (shell::Status done : {window->show(), window->set_focus()}) {
    if (!done) {
      // A window request on the main thread does not fail; if it ever does,
      // the program cannot keep its window rule and stops.
      shell::report_line("failed to show window main: " + done.error());
      (void)app.exit(shell::kFatalExitCode);
      return;
    }
  }
}

void on_tray_icon_event(shell::Application& app, const shell::TrayIcon&, const shell::TrayEvent& event) {
  using Event = shell::TrayEvent;
  const bool left_release = event.kind == Event::Kind::click && event.button == Event::Button::left &&
                            event.state == Event::ButtonState::up;
  const bool left_double = event.kind == Event::Kind::double_click && event.button == Event::Button::left;
  if (left_release || left_double) show_main_window(app);
}

void on_menu_event(shell::Application& app, std::string_view id) {
  if (id == kShowItem) {
    show_main_window(app);
  } else if (id == kExitItem) {
    if (shell::Status ended = app.exit(0); !ended) {
      // The loop cannot be asked: the program ends here all the same.
      shell::report_line("failed to exit: " + ended.error());
      app.backend().end_process(0);
    }
  }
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
  show_main_window(app);
}

}  // namespace tellora
