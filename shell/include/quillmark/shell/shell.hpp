#pragma once
// The application: what a program assembles from its plug-ins, its set-up
// step and its window-event handlers (the Builder), and what then runs the
// event loop around the application context (the Application).
//
// Contract:
// - Builder: creating it draws the invoke key. Plug-ins are kept in
//   registration order and unique by name: registering a name again removes
//   the earlier plug-in and appends the new one at the end. There is exactly
//   one set-up step (the default does nothing). Window-event handlers are
//   called in registration order for every event of every window.
// - build() (the application build) checks the plug-ins against the shell's
//   own services, starts the platform through the backend and prepares the
//   page scripts; it fails with an error text and leaves no window.
// - run() enters the event loop. At its first ready event it creates every
//   window of the context whose definition has `create`, then calls the
//   set-up step; a failure of either ends the loop with exit code 101 after
//   the line "Failed to setup app: <error>" on the standard error stream.
//   run() returns the loop's exit code.
// - If the plug-in "autostart" is registered, build() prepares the log-on
//   start entry from the product name, the running executable's full path
//   and the plug-in's launch arguments (settings "args"); a failure there
//   fails the build. logon_start() is null without that plug-in.
// - The program's own notification-area menu and icon (create_menu_item,
//   create_menu, add_tray_icon) live apart from the page's resource table:
//   no page command reaches or removes them, and they never change after
//   they were made. Their events go to the handlers given with the icon.
// - printing() names the one window whose page the program prints: that
//   window's page gets the print page script and PageSetup::printing.
//   Without it no page prints.
// - storage_journal() names the one web view whose local storage the program
//   keeps durable (storage_keeper.hpp): build() reads the journal before the
//   platform starts, that page gets the storage page script (last), and,
//   when it is the printed page too, a print gate (PageSetup::print_gate).
// - Handlers and the set-up step run on the main thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillmark/app_context.hpp"
#include "quillmark/shell/backend.hpp"
#include "quillmark/shell/bridge.hpp"
#include "quillmark/shell/logon_start.hpp"
#include "quillmark/shell/resources.hpp"
#include "quillmark/shell/result.hpp"
#include "quillmark/shell/services.hpp"
#include "quillmark/shell/storage_keeper.hpp"

namespace quillmark::shell {

// The process's command-line arguments, the program's path first. Kept by
// the process entry; read by the set-up step only.
class CommandLine {
 public:
  CommandLine() = default;
  CommandLine(int argc, char** argv);
  explicit CommandLine(std::vector<std::string> args) : args_(std::move(args)) {}

  const std::vector<std::string>& args() const { return args_; }
  // Whether any argument equals `argument` exactly (same length, same bytes).
  bool has(std::string_view argument) const;

 private:
  std::vector<std::string> args_;
};

class Application;

// A window of the application, looked up by label. Requests follow the
// backend's main-thread rule.
class WindowHandle {
 public:
  WindowHandle(Backend& backend, std::string label) : backend_(&backend), label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  Status show() const { return backend_->request(label_, WindowRequest::show); }
  Status hide() const { return backend_->request(label_, WindowRequest::hide); }
  Status set_focus() const { return backend_->request(label_, WindowRequest::set_focus); }
  Status minimize() const { return backend_->request(label_, WindowRequest::minimize); }
  Status close() const { return backend_->request(label_, WindowRequest::close); }
  Result<WindowSnapshot> snapshot() const { return backend_->snapshot(label_); }

 private:
  Backend* backend_;
  std::string label_;
};

// ---- the program's own notification-area menu and icon -------------------------

struct MenuItemDefinition {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
};
struct AppMenuItem {
  std::string id;
  NativeId native = 0;
};
struct AppMenu {
  NativeId native = 0;
  std::vector<AppMenuItem> items;
};
// The icon as its event handler sees it.
struct TrayIcon {
  std::string id;
  NativeId native = 0;
};
using MenuEventHandler = std::function<void(Application& app, std::string_view item_id)>;
using TrayEventHandler = std::function<void(Application& app, const TrayIcon& icon, const TrayEvent& event)>;
struct TrayIconDefinition {
  Image icon;
  std::string tooltip;
  AppMenu menu;
  bool menu_on_left_click = true;
  MenuEventHandler on_menu_event;
  TrayEventHandler on_tray_icon_event;
};

using SetupStep = std::function<Status(Application& app)>;
using WindowEventHandler = std::function<void(Application& app, const WindowHandle& window, WindowEvent& event)>;
using InstanceMessageHandler = std::function<void(Application& app, std::string_view message)>;

// The listeners of page events ("plugin:event|listen"). Thread-safe.
class EventBus {
 public:
  struct Listener {
    std::uint64_t id;
    std::string event;
    std::string webview;                // where the listener lives
    std::optional<std::string> target;  // only events sent to this label, when set
    std::uint64_t callback;             // the page's callback id
  };
  std::uint64_t listen(std::string event, std::string webview, std::optional<std::string> target,
                       std::uint64_t callback);
  // Whether a listener of `event` with that id existed.
  bool unlisten(std::string_view event, std::uint64_t id);
  // The listeners an event sent to `target` (or to everyone) reaches.
  std::vector<Listener> reached(std::string_view event, const std::optional<std::string>& target) const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::vector<Listener> listeners_;
};

class WorkerPool;

class Application {
 public:
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Enters the event loop; returns its exit code. Main thread, once.
  int run();

  // The window of that label, or nothing.
  std::optional<WindowHandle> window(std::string_view label);
  // Asks the loop to end with `exit_code`.
  Status exit(int exit_code);

  // The program's own menu items, menu and icon (main thread).
  Result<AppMenuItem> create_menu_item(const MenuItemDefinition& definition);
  Result<AppMenu> create_menu(std::vector<AppMenuItem> items);
  Result<TrayIcon> add_tray_icon(TrayIconDefinition definition);

  // The log-on start entry; null when the plug-in "autostart" is not registered.
  LogonStart* logon_start() { return logon_start_.get(); }
  // What the pages made through their commands.
  ResourceTable& resources() { return resources_; }
  NativeEvents& native_events() { return native_events_; }

  const AppContext& context() const { return context_; }
  const CommandLine& command_line() const { return command_line_; }
  Backend& backend() { return backend_; }
  Bridge& bridge() { return bridge_; }
  EventBus& events() { return events_; }
  WorkerPool& workers() { return *workers_; }
  const std::string& invoke_key() const { return invoke_key_; }
  const AppOrigin& origin() const { return origin_; }
  const std::filesystem::path& data_folder() const { return data_folder_; }
  const PlatformInfo& platform() const { return platform_; }
  // The keeper of the page's storage; null without storage_journal().
  StorageKeeper* storage_keeper() { return keeper_.get(); }

  // The service of that name (a plug-in or one of the shell's own), or null.
  const Service* service(std::string_view name) const;
  // The registered plug-ins' names, in registration order.
  std::vector<std::string> plugin_names() const;
  // The page scripts of web view `label`, in injection order.
  PageSetup page_setup(std::string_view label) const;

 private:
  friend class Builder;
  Application(AppContext context, Backend& backend, CommandLine command_line);

  void on_ready();
  Status prepare_logon_start();

  AppContext context_;
  Backend& backend_;
  CommandLine command_line_;
  std::string invoke_key_;
  AppOrigin origin_;
  std::filesystem::path data_folder_;
  PlatformInfo platform_;
  std::vector<BridgePlugin> plugins_;
  std::vector<Service> core_services_;
  SetupStep setup_;
  std::vector<WindowEventHandler> window_handlers_;
  InstanceMessageHandler instance_handler_;
  std::optional<std::pair<std::string, PrintSetup>> printing_;
  std::optional<std::string> journaled_;
  Bridge bridge_;
  EventBus events_;
  std::unique_ptr<LogonStart> logon_start_;
  std::uint64_t next_tray_ = 1;
  // Before the resources: their objects forget their listeners when they go.
  NativeEvents native_events_;
  ResourceTable resources_;
  std::unique_ptr<WorkerPool> workers_;
  std::unique_ptr<StorageKeeper> keeper_;
};

class Builder {
 public:
  // Draws the invoke key; throws quillmark::Error when the system's random
  // source cannot be read.
  Builder();

  Builder& plugin(BridgePlugin plugin);
  Builder& setup(SetupStep step);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& on_instance_message(InstanceMessageHandler handler);
  // The application origin: a private scheme of the program.
  Builder& origin(AppOrigin origin);
  // The one window whose page the program prints (PageSetup::printing).
  Builder& printing(std::string window_label, PrintSetup setup);
  // The one web view whose local storage the program keeps durable.
  Builder& storage_journal(std::string webview_label);

  const std::string& invoke_key() const { return invoke_key_; }
  const std::vector<BridgePlugin>& plugins() const { return plugins_; }
  std::size_t window_event_handler_count() const { return window_handlers_.size(); }
  bool has_setup() const { return static_cast<bool>(setup_); }

  // Builds the application: the builder's contents move into it.
  Result<std::unique_ptr<Application>> build(AppContext context, Backend& backend, CommandLine command_line);

 private:
  std::string invoke_key_;
  std::vector<BridgePlugin> plugins_;
  SetupStep setup_;
  std::vector<WindowEventHandler> window_handlers_;
  InstanceMessageHandler instance_handler_;
  std::optional<AppOrigin> origin_;
  std::optional<std::pair<std::string, PrintSetup>> printing_;
  std::optional<std::string> journaled_;
};

}  // namespace quillmark::shell
