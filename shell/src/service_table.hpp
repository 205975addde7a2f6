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

Service window_service();
Service webview_service();
Service app_service();
Service event_service();
Service path_service();

}  // namespace quillmark::shell
