#pragma once
// The Tellora program around the shell: its start order (run), its set-up
// step, its window-event handler and what a later start asks of the running
// one.
//
// run() performs, in this order: create the application builder (drawing
// the invoke key); register the plug-ins shell, notification, fs, dialog and
// autostart (launch argument "--minimized"); install the set-up step; append
// the close-to-hide rule; name the window "main" as the one whose page the
// program prints and whose local storage it keeps durable (the storage
// journal in the data folder); settle which start runs (a later start shows the
// running program's window, or nothing when started with "--minimized", and
// ends with 0); build the application context on the context-creation
// thread; build the application; run the event loop. Every failure of the
// start writes one line to the standard error stream and ends with 101.
//
// setup_app() performs, in this order: enable start at log-on (the result is
// ignored); read "--minimized" (any argument equal to it); find the window
// "main" (none: the process stops at once with 101 and a line naming it);
// show it unless minimized; create the menu items "show" ("Show Tellora")
// and "exit" ("Exit") and the menu holding them; add the notification-area
// icon (a copy of the default window icon, none: the process stops like
// above; tooltip "Tellora Quillmark"; the menu opens on the right button and
// on a left click). A failed show, item, menu or icon fails the set-up step
// ("Failed to setup app: <error>", exit code 101).
//
// The handlers keep no state and look the window up every time:
// on_tray_icon_event shows and focuses "main" on a left release or a left
// double click and does nothing else (it never restores a minimized window
// nor hides one); on_menu_event shows and focuses it for "show", ends the
// loop with 0 for "exit" (when the loop cannot be asked: "failed to exit:
// <error>" on the standard error stream, then the process ends with 0 at
// once) and ignores other ids.
#include <functional>
#include <optional>
#include <string_view>

#include "quillmark/app_context.hpp"
#include "quillmark/shell/shell.hpp"

namespace tellora {

// The application origin, where the interface document is served and to
// which the page's local storage belongs. Changing the scheme or the host
// loses every user's stored data (templates, history, names): keep it
// forever.
inline const quillmark::shell::AppOrigin kAppOrigin{"tellora", "app"};

// The program's identifier, as the application context has it; needed
// before the context exists to find the running program.
inline constexpr std::string_view kIdentifier = "com.norvane.tellora";
inline constexpr std::string_view kMainWindow = "main";
// The printed page: the cheque leaf, as the page's print style sets it. The
// program prints the page of the window "main" only.
inline constexpr quillmark::shell::PrintSetup kPrintedPage{178, 90};
inline constexpr std::string_view kMinimizedArgument = "--minimized";
inline constexpr std::string_view kShowItem = "show";
inline constexpr std::string_view kExitItem = "exit";
inline constexpr std::string_view kTooltip = "Tellora Quillmark";
// What a later start asks of the running one.
inline constexpr std::string_view kShowMessage = "show";

using ContextJob = std::function<quillmark::AppContext()>;

// Steps 1 to 8: the builder with the program's plug-ins, set-up step and
// handlers.
quillmark::shell::Builder make_builder();

// The whole start; returns the process's exit code.
int run(const quillmark::shell::CommandLine& command_line, quillmark::shell::Backend& backend, ContextJob make_context);

// The process entry's one call.
int app_main(const quillmark::shell::CommandLine& command_line);

// Whether the start was asked to stay in the notification area.
bool is_minimized_start(const quillmark::shell::CommandLine& command_line);

// The window "main", or nothing.
std::optional<quillmark::shell::WindowHandle> main_window(quillmark::shell::Application& app);

// The set-up step, at the loop's first ready event.
quillmark::shell::Status setup_app(quillmark::shell::Application& app);

// Shows the window "main" and gives it the focus; nothing when it is absent.
void show_main_window(quillmark::shell::Application& app);

// The notification-area icon's events and its menu's chosen items.
void on_tray_icon_event(quillmark::shell::Application& app, const quillmark::shell::TrayIcon& icon,
                        const quillmark::shell::TrayEvent& event);
void on_menu_event(quillmark::shell::Application& app, std::string_view id);

// The close-to-hide rule: every close request hides the window instead.
void on_window_event(quillmark::shell::Application& app, const quillmark::shell::WindowHandle& window,
                     quillmark::shell::WindowEvent& event);

// A later start of the program asked for something.
void on_second_start(quillmark::shell::Application& app, std::string_view message);

}  // namespace tellora
