#pragma once
// The Tellora program around the shell: its start order (run), its set-up
// step, its window-event handler and what a later start asks of the running
// one.
//
// run() performs, in this order: create the application builder (drawing
// the invoke key); register the plug-ins shell, notification, fs, dialog and
// autostart (launch argument "--minimized"); install the set-up step; append
// the close-to-hide rule; name the window "main" as the one whose page the
// program prints; settle which start runs (a later start shows the
// running program's window, or nothing when started with "--minimized", and
// ends with 0); build the application context on the context-creation
// thread; build the application; run the event loop. Every failure of the
// start writes one line to the standard error stream and ends with 101.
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

// The close-to-hide rule: every close request hides the window instead.
void on_window_event(quillmark::shell::Application& app, const quillmark::shell::WindowHandle& window,
                     quillmark::shell::WindowEvent& event);

// A later start of the program asked for something.
void on_second_start(quillmark::shell::Application& app, std::string_view message);

}  // namespace tellora
