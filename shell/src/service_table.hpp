#pragma once
// Building a service's command table: every command of the service by name,
// and the handlers of those that are implemented.
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quillmark/error.hpp"
#include "quillmark/shell/services.hpp"

namespace quillmark::shell {

// All `names`, each with its handler from `handlers` (empty when it has
// none). Throws quillmark::Error when a handler names no listed command, so a
// misspelt handler cannot go unnoticed.
inline Service make_service(std::string name, std::initializer_list<std::string_view> names,
                            std::map<std::string, CommandHandler, std::less<>> handlers = {}) {
  std::vector<Command> commands;
  commands.reserve(names.size());
  for (std::string_view command : names) {
    auto it = handlers.find(command);
    CommandHandler handler;
    if (it != handlers.end()) {
      handler = std::move(it->second);
      handlers.erase(it);
    }
    commands.push_back(Command{std::string(command), std::move(handler)});
  }
  if (!handlers.empty())
    throw Error("service " + name + ": a handler names no command of it: " + handlers.begin()->first);
  return Service(std::move(name), std::move(commands));
}

// A handler answering a constant.
inline CommandHandler answer(Json value) {
  return [value = std::move(value)](CommandCall&) -> Result<Json> { return value; };
}

// The error of a command that concerns another operating system only.
inline Failure not_supported(std::string_view service, std::string_view command) {
  return failure("command " + std::string(command) + " of plugin " + std::string(service) +
                 " is not supported on this platform");
}
inline CommandHandler unsupported(std::string_view service, std::string_view command) {
  return [f = not_supported(service, command)](CommandCall&) -> Result<Json> { return f; };
}

// The program's file scope admits no path: every path a page names is
// refused with this error, whatever command names it.
inline Failure outside_file_scope(std::string_view command, std::string_view path) {
  return failure("command " + std::string(command) + ": the path " + std::string(path) +
                 " is outside the file scope; this program's file scope admits no path");
}

Service window_service();
Service webview_service();
Service app_service();
Service event_service();
Service path_service();
Service image_service();
Service menu_service();
Service resources_service();
Service tray_service();
Service shell_service();
Service notification_service();
Service fs_service();
Service autostart_service();

}  // namespace quillmark::shell
