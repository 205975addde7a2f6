// The service table type, the plug-ins a program may register, and the
// shell's own services.
#include "quillmark/shell/services.hpp"

#include "page_scripts.hpp"
#include "service_table.hpp"

namespace quillmark::shell {

Service::Service(std::string name, std::vector<Command> commands)
    : name_(std::move(name)), commands_(std::move(commands)) {}

// Linear search in command order; the first command with that exact name wins, and nullptr means
// the service lists no such command.
const Command* Service::find(std::string_view command) const {
  for (const Command& c : commands_)
    if (c.name == command) return &c;
  return nullptr;
}

Failure not_implemented(std::string_view service, std::string_view command) {
  return failure("command " + std::string(command) + " of plugin " + std::string(service) +
                 " is not implemented yet");
}

// A plug-in is its service, the script it puts on each page, and its settings object.
BridgePlugin shell_plugin() { return {shell_service(), std::string(scripts::link_opener), Json::object()}; }

BridgePlugin notification_plugin() {
  return {notification_service(), std::string(scripts::notification_shim), Json::object()};
}

// No page script: page_setup skips plug-ins whose script is empty.
BridgePlugin fs_plugin() { return {fs_service(), std::string(), Json::object()}; }

BridgePlugin dialog_plugin() {
  // The five dialog commands are listed without handlers, so each gets an empty handler.
  return {make_service("dialog", {"ask", "confirm", "message", "open", "save"}), std::string(scripts::alert_shim),
          Json::object()};
}

BridgePlugin autostart_plugin(std::vector<std::string> launch_args) {
  Json settings = Json::object();
  // Stored under "args"; prepare_logon_start accepts it only as a list of strings.
  settings["args"] = launch_args;
  return {autostart_service(), std::string(), std::move(settings)};
}

// Plug-ins are searched before these by Application::service, and build refuses a plug-in that
// takes one of these names.
std::vector<Service> core_services() {
  std::vector<Service> services;
  services.push_back(window_service());
  services.push_back(app_service());
  services.push_back(event_service());
  services.push_back(image_service());
  services.push_back(menu_service());
  services.push_back(path_service());
  services.push_back(resources_service());
  services.push_back(tray_service());
  services.push_back(webview_service());
  return services;
}

}  // namespace quillmark::shell
