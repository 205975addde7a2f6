#pragma once
// The services behind the bridge: each is a name and a table of its commands.
//
// Every service lists ALL of its commands, including those the capability
// grant does not admit, so that the bridge can tell "no such command" (a
// not-found error) from "a command you may not run" (the refusal text). A
// command whose handler is empty exists but is not implemented yet and
// answers so; giving a service a real command is a matter of filling in its
// handler.
//
// Handlers run on the bridge's worker threads. They reach windows only
// through the Backend's window requests and reads, which keep the
// main-thread rule. A handler answers a JSON value or an error text; it
// must not throw (the bridge turns an escaped exception into an error text).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmark/capability.hpp"
#include "quillmark/shell/result.hpp"
#include "quillmark/shell/types.hpp"

namespace quillmark::shell {

class Application;

// One admitted command, as its handler sees it.
struct CommandCall {
  Application& app;
  const Sender& sender;
  const Json& args;              // always an object
  const ScopeLists* scope;       // the service's global scope in the grant, or null when it has none
};

using CommandHandler = std::function<Result<Json>(CommandCall& call)>;

struct Command {
  std::string name;
  CommandHandler handler;  // empty: not implemented yet
};

class Service {
 public:
  Service(std::string name, std::vector<Command> commands);

  const std::string& name() const { return name_; }
  const std::vector<Command>& commands() const { return commands_; }
  // The command of that name, or null when the service has none.
  const Command* find(std::string_view command) const;

 private:
  std::string name_;
  std::vector<Command> commands_;
};

// "not implemented yet" error of `service`'s `command`.
Failure not_implemented(std::string_view service, std::string_view command);

// A plug-in registered by the program: its service, the page script it puts
// into every page (empty when none), and its settings.
struct BridgePlugin {
  Service service;
  std::string init_script;
  Json settings = Json::object();

  const std::string& name() const { return service.name(); }
};

// ---- the plug-ins a program may register -----------------------------------
BridgePlugin shell_plugin();         // "shell": opening links; page script: the link opener
BridgePlugin notification_plugin();  // "notification": desktop notifications; page script: the notification shim
BridgePlugin fs_plugin();            // "fs": the file system
BridgePlugin dialog_plugin();        // "dialog": native dialogs; page script: the alert shim
// "autostart": start at log-on; the program is started with `launch_args`.
BridgePlugin autostart_plugin(std::vector<std::string> launch_args);

// ---- the shell's own services, added to every application ------------------
// window, app, event, image, menu, path, resources, tray, webview.
std::vector<Service> core_services();

}  // namespace quillmark::shell
