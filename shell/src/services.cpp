// The service table type, the plug-ins a program may register, and the
// shell's services that have no implementation on this platform yet.
#include "quillmark/shell/services.hpp"

#include "page_scripts.hpp"
#include "service_table.hpp"

namespace quillmark::shell {

Service::Service(std::string name, std::vector<Command> commands)
    : name_(std::move(name)), commands_(std::move(commands)) {}

const Command* Service::find(std::string_view command) const {
  for (const Command& c : commands_)
    if (c.name == command) return &c;
  return nullptr;
}

Failure not_implemented(std::string_view service, std::string_view command) {
  return failure("command " + std::string(command) + " of plugin " + std::string(service) +
                 " is not implemented yet");
}

BridgePlugin shell_plugin() {
  return {make_service("shell", {"open", "execute", "spawn", "stdin_write", "kill"}),
          std::string(scripts::link_opener), Json::object()};
}

BridgePlugin notification_plugin() {
  // On this platform notifications are always allowed.
  return {make_service("notification",
                       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                        "register_action_types", "register_listener", "remove_active", "request_permission",
                        "show"},
                       {{"is_permission_granted", answer(true)}, {"request_permission", answer("granted")}}),
          std::string(scripts::notification_shim), Json::object()};
}

BridgePlugin fs_plugin() {
  // "scope-app-index" and "scope-app-recursive" are names of grant scopes,
  // not commands: a call of either is answered as a command the service does
  // not have.
  return {make_service("fs", {"copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open",
                              "read", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
                              "read_text_file_lines_next", "remove", "rename", "seek", "size", "stat", "truncate",
                              "unwatch", "watch", "write", "write_file", "write_text_file"}),
          std::string(), Json::object()};
}

BridgePlugin dialog_plugin() {
  return {make_service("dialog", {"ask", "confirm", "message", "open", "save"}), std::string(scripts::alert_shim),
          Json::object()};
}

BridgePlugin autostart_plugin(std::vector<std::string> launch_args) {
  Json settings = Json::object();
  settings["args"] = launch_args;
  return {make_service("autostart", {"disable", "enable", "is_enabled"}), std::string(), std::move(settings)};
}

std::vector<Service> core_services() {
  std::vector<Service> services;
  services.push_back(window_service());
  services.push_back(app_service());
  services.push_back(event_service());
  services.push_back(make_service("image", {"from_bytes", "from_path", "new", "rgba", "size"}));
  services.push_back(make_service(
      "menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
               "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
               "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
               "set_text", "text"}));
  services.push_back(path_service());
  services.push_back(make_service("resources", {"close"}));
  services.push_back(make_service(
      "tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
               "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}));
  services.push_back(webview_service());
  return services;
}

}  // namespace quillmark::shell
