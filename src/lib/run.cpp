// The program's start order.
#include <exception>

#include "app.hpp"
#include "quillmark/context_thread.hpp"
#include "quillmark/error.hpp"
#include "quillmark/shell/diagnostics.hpp"

namespace tellora {

namespace shell = quillmark::shell;

namespace {

int stop(std::string_view line) {
  shell::report_line(line);
  return shell::kFatalExitCode;
}

}  // namespace

shell::Builder make_builder() {
  // 1. the builder, which draws the invoke key
  shell::Builder builder;
  builder.origin(kAppOrigin);
  // 2.-6. the plug-ins, in this order
  builder.plugin(shell::shell_plugin());
  builder.plugin(shell::notification_plugin());
  builder.plugin(shell::fs_plugin());
  builder.plugin(shell::dialog_plugin());
  builder.plugin(shell::autostart_plugin({std::string(kMinimizedArgument)}));
  // 7. the one set-up step
  builder.setup(setup_app);
  // 8. the close-to-hide rule
  builder.on_window_event(on_window_event);
  builder.on_instance_message(on_second_start);
  builder.printing(std::string(kMainWindow), kPrintedPage);
  // Every change of the page's local storage is made durable in the storage
  // journal, which the engine's storage is brought back to at start.
  builder.storage_journal(std::string(kMainWindow));
  return builder;
}

int run(const shell::CommandLine& command_line, shell::Backend& backend, ContextJob make_context) {
  try {
    shell::Builder builder = make_builder();

    // One program runs per user: a later start hands over to it before
    // anything of its own is built.
    auto role = backend.claim_instance({backend.local_data_folder() / kIdentifier, std::string(kIdentifier)});
    if (!role) return stop(shell::application_failure_line(role.error()));
    if (role.value() == shell::InstanceRole::secondary) {
      if (is_minimized_start(command_line)) return 0;
      if (shell::Status shown = backend.message_primary(kShowMessage); !shown)
        return stop(shell::application_failure_line(shown.error()));
      return 0;
    }

    // 9. the application context, on its own thread
    std::optional<quillmark::ContextOutcome> outcome;
    try {
      outcome = quillmark::create_context_on_thread(std::move(make_context));
    } catch (const std::exception& e) {
      return stop(e.what());  // "unable to create thread with 8MiB stack: ..."
    }
    if (auto* failed = std::get_if<std::exception_ptr>(&*outcome)) {
      try {
        std::rethrow_exception(*failed);
      } catch (const std::exception& e) {
        return stop(std::string("the generated application context failed during its creation: ") + e.what());
      } catch (...) {
        return stop("the generated application context failed during its creation");
      }
    }

    // 10. the application
    auto app = builder.build(std::get<quillmark::AppContext>(std::move(*outcome)), backend, command_line);
    if (!app) return stop(shell::application_failure_line(app.error()));

    // 11. the event loop
    return app.value()->run();
  } catch (const std::exception& e) {
    return stop(shell::application_failure_line(e.what()));
  }
}

}  // namespace tellora
