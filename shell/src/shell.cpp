/*
 * Builds and runs the desktop application. Builder collects plug-ins, a setup step, handlers, the
 * origin and the printing and storage-journal choices, and build moves them into an Application,
 * wires the backend's callbacks to it and starts the platform. When the backend reports ready,
 * on_ready creates the windows marked for creation and then runs the setup step. page_setup
 * assembles each window's start URL and its ordered page scripts, and EventBus keeps event
 * listeners under a mutex and picks the ones an event reaches. Application also creates the
 * program's own menus and tray icons, routing their native events through NativeEvents.
 */
#include "quillmark/shell/shell.hpp"

#include <algorithm>

#include "page_scripts.hpp"
#include "quillmark/error.hpp"
#include "quillmark/shell/diagnostics.hpp"
#include "quillmark/shell/invoke.hpp"
#include "quillmark/shell/invoke_key.hpp"
#include "quillmark/shell/worker_pool.hpp"

namespace quillmark::shell {
namespace {

// The pool is created last in build, only after the platform and the logon start have succeeded.
constexpr std::size_t kWorkerThreads = 4;

// The storage page script with its configuration.
std::string storage_script(const std::string& config) {
  // The marker must appear exactly once: the second search starts one past the first hit, and any
  // second hit or none at all throws Error, which build turns into a failure.
  std::string script(scripts::storage_journal);
  const auto marker = script.find(StorageKeeper::kConfigMarker);
  if (marker == std::string::npos ||
      script.find(StorageKeeper::kConfigMarker, marker + 1) != std::string::npos)
    throw Error("the storage script must hold its configuration marker exactly once");
  script.replace(marker, StorageKeeper::kConfigMarker.size(), config);
  return script;
}

}  // namespace

// ---- command line -------------------------------------------------------------

CommandLine::CommandLine(int argc, char** argv) {
  // A null argv entry becomes an empty string, so argument positions are kept.
  for (int i = 0; i < argc; ++i) args_.emplace_back(argv[i] ? argv[i] : "");
}

// Matches whole arguments only; "--x" does not match "--x=1".
bool CommandLine::has(std::string_view argument) const {
  return std::any_of(args_.begin(), args_.end(), [&](const std::string& a) { return a == argument; });
}

// ---- events -------------------------------------------------------------------

std::uint64_t EventBus::listen(std::string event, std::string webview, std::optional<std::string> target,
                               std::uint64_t callback) {
  std::lock_guard lock(mutex_);
  // Ids come from a counter incremented under the lock and are never reused by this bus.
  const std::uint64_t id = next_id_++;
  listeners_.push_back(Listener{id, std::move(event), std::move(webview), std::move(target), callback});
  return id;
}

bool EventBus::unlisten(std::string_view event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  // Both the id and the event name must match; false when nothing was removed.
  return std::erase_if(listeners_, [&](const Listener& l) { return l.id == id && l.event == event; }) > 0;
}

std::vector<EventBus::Listener> EventBus::reached(std::string_view event,
                                                  const std::optional<std::string>& target) const {
  std::lock_guard lock(mutex_);
  std::vector<Listener> out;
  for (const Listener& l : listeners_) {
    if (l.event != event) continue;
    // An event sent to everyone reaches every listener; one sent to a label
    // reaches the listeners for that label, and the listeners without a
    // target of their own that live in the web view of that label.
    if (target && (l.target ? *l.target != *target : l.webview != *target)) continue;
    // Listeners are copied out, so callers use them after the lock is released.
    out.push_back(l);
  }
  return out;
}

// ---- builder -------------------------------------------------------------------

Builder::Builder() : invoke_key_(draw_invoke_key()) {}

Builder& Builder::plugin(BridgePlugin plugin) {
  // A plug-in with an already registered name replaces the earlier one and moves to the end, which
  // sets its place among the page scripts.
  std::erase_if(plugins_, [&](const BridgePlugin& p) { return p.name() == plugin.name(); });
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupStep step) {
  // Only one setup step is kept; a later call replaces it.
  setup_ = std::move(step);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  // Window handlers accumulate and are called in registration order for every window event.
  window_handlers_.push_back(std::move(handler));
  return *this;
}

Builder& Builder::on_instance_message(InstanceMessageHandler handler) {
  instance_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::origin(AppOrigin origin) {
  origin_ = std::move(origin);
  return *this;
}

Builder& Builder::printing(std::string window_label, PrintSetup setup) {
  // Only one window can print: a later call replaces the earlier label and settings.
  printing_.emplace(std::move(window_label), setup);
  return *this;
}

Builder& Builder::storage_journal(std::string webview_label) {
  // Only one web view's storage is journaled; a later call replaces the label.
  journaled_ = std::move(webview_label);
  return *this;
}

Result<std::unique_ptr<Application>> Builder::build(AppContext context, Backend& backend, CommandLine command_line) {
  // The origin is required; every start URL and the asset server are built from it.
  if (!origin_) return failure("the application has no origin");
  try {
    std::unique_ptr<Application> app(new Application(std::move(context), backend, std::move(command_line)));
    app->invoke_key_ = invoke_key_;
    app->origin_ = *origin_;
    app->core_services_ = core_services();
    // A clash is refused before anything is moved out of the builder, so a failed build leaves its
    // plug-ins in place.
    for (const BridgePlugin& plugin : plugins_) {
      if (std::any_of(app->core_services_.begin(), app->core_services_.end(),
                      [&](const Service& s) { return s.name() == plugin.name(); }))
        return failure("plugin " + plugin.name() + " has the name of one of the shell's own services");
    }
    // From here the builder's plug-ins, setup, handlers and printing choice are moved out of it.
    app->plugins_ = std::move(plugins_);
    app->setup_ = std::move(setup_);
    app->window_handlers_ = std::move(window_handlers_);
    app->instance_handler_ = std::move(instance_handler_);
    app->printing_ = std::move(printing_);
    app->journaled_ = std::move(journaled_);
    app->platform_ = backend.platform_info();
    // The data folder is the backend's local data folder joined with the program's identifier.
    app->data_folder_ = backend.local_data_folder() / app->context_.settings.identifier;
    // A storage keeper exists only when a web view was named for journaling.
    if (app->journaled_) {
      // Before the platform starts: the engine has not opened its storage yet.
      app->keeper_ = std::make_unique<StorageKeeper>(
          StorageKeeperOptions{app->data_folder_, backend.engine_storage_folder(app->data_folder_), *app->journaled_,
                               app->origin_,
                               [](const std::string& config) { return storage_script(config); }},
          backend);
    }

    // Every window's page scripts must be whole before anything starts.
    for (const WindowDefinition& window : app->context_.settings.app.windows) (void)app->page_setup(window.label);

    // The callbacks below hold a plain pointer to the application, so they rely on it outliving
    // the backend's delivery of events.
    Application* raw = app.get();
    backend.attach(BackendEvents{
        .ready = [raw] { raw->on_ready(); },
        .window_event =
            [raw](std::string_view label, WindowEvent& event) {
              // A fresh handle is built from the label for each event and passed to every handler
              // in turn.
              WindowHandle window(raw->backend_, std::string(label));
              for (auto& handler : raw->window_handlers_) handler(*raw, window, event);
            },
        .bridge_message = [raw](const Sender& sender, std::string_view message) { raw->bridge_.handle(sender, message); },
        .storage_message =
            [raw](const Sender& sender, std::string_view message) {
              // Without a keeper, storage messages are only reported.
              if (raw->keeper_)
                raw->keeper_->handle(sender, message);
              else
                report_line("a storage message was dropped: the program keeps no page's storage");
            },
        .instance_message =
            [raw](std::string_view message) {
              // With no instance handler the message is ignored.
              if (raw->instance_handler_) raw->instance_handler_(*raw, message);
            },
        .tray_event = [raw](NativeId tray, const TrayEvent& event) { raw->native_events_.tray_event(tray, event); },
        .menu_event = [raw](NativeId item) { raw->native_events_.item_chosen(item); },
    });

    StartOptions start;
    start.application_name = app->context_.settings.product_name;
    start.identifier = app->context_.settings.identifier;
    start.origin = app->origin_;
    start.data_folder = app->data_folder_;
    // The keeper gets the first chance at every URL path; any path it does not serve falls through
    // to the bundled assets.
    start.serve = [raw](std::string_view url_path) {
      if (raw->keeper_)
        if (auto value = raw->keeper_->serve(url_path)) return std::move(*value);
      return serve_asset(raw->context_.assets, url_path, raw->origin_.text());
    };
    // On either failure the new application is destroyed on return, before any workers exist.
    if (Status started = backend.start(start); !started) return started.failure();
    if (Status prepared = app->prepare_logon_start(); !prepared) return prepared.failure();
    app->workers_ = std::make_unique<WorkerPool>(kWorkerThreads);
    return app;
  } catch (const std::exception& e) {
    // Errors thrown by page_setup, storage_script or the keeper become a failure of build.
    return failure(e.what());
  }
}

// ---- application ------------------------------------------------------------------

Application::Application(AppContext context, Backend& backend, CommandLine command_line)
    : context_(std::move(context)), backend_(backend), command_line_(std::move(command_line)), bridge_(*this) {}

Application::~Application() {
  // Commands still running finish first; their answers can no longer be
  // delivered once the loop has ended and are dropped.
  if (workers_) workers_->stop();
  // The pages' icons and menus leave the desktop before the application.
  resources_.clear();
}

// Blocks in the backend's loop and returns whatever that loop returns.
int Application::run() { return backend_.run_loop(); }

void Application::on_ready() {
  // Reports the error and asks the backend to quit with code 101; since it returns void, "return
  // fail(...)" ends on_ready at the first failure.
  auto fail = [this](const std::string& text) {
    report_line("Failed to setup app: " + text);
    (void)backend_.quit(101);
  };
  try {
    for (const WindowDefinition& definition : context_.settings.app.windows) {
      // Windows not marked for creation are skipped here, though build has already checked their
      // page scripts.
      if (!definition.create) continue;
      auto options = window_options(definition, context_.default_window_icon);
      if (!options) return fail(options.error());
      if (Status created = backend_.create_window(options.value(), page_setup(definition.label)); !created)
        return fail(created.error());
    }
    // The setup step runs only after every window marked for creation was created.
    if (setup_) {
      if (Status set = setup_(*this); !set) return fail(set.error());
    }
  } catch (const std::exception& e) {
    fail(e.what());
  }
}

std::optional<WindowHandle> Application::window(std::string_view label) {
  // nullopt when the backend has no window with that label.
  if (!backend_.has_window(label)) return std::nullopt;
  return WindowHandle(backend_, std::string(label));
}

Status Application::exit(int exit_code) { return backend_.quit(exit_code); }

Status Application::prepare_logon_start() {
  const BridgePlugin* autostart = nullptr;
  // Builder keeps one plug-in per name, so at most one autostart plug-in is found.
  for (const BridgePlugin& plugin : plugins_)
    if (plugin.name() == "autostart") autostart = &plugin;
  // Without the autostart plug-in the logon start is left untouched.
  if (!autostart) return success();
  LogonEntry entry;
  entry.name = context_.settings.product_name;
  if (auto args = autostart->settings.find("args"); args != autostart->settings.end()) {
    // Missing "args" means no launch arguments; present ones must be a list made only of strings.
    if (!args->is_array()) return failure("plugin autostart: its launch arguments are not a list of texts");
    for (const Json& arg : *args) {
      if (!arg.is_string()) return failure("plugin autostart: its launch arguments are not a list of texts");
      entry.args.push_back(arg.get<std::string>());
    }
  }
  auto executable = current_executable();
  if (!executable) return failure("plugin autostart: " + executable.error());
  entry.executable = std::move(executable.value());
  // The backend's logon-start object is kept in logon_start_.
  auto logon = backend_.logon_start(std::move(entry));
  if (!logon) return failure("plugin autostart: " + logon.error());
  logon_start_ = std::move(logon.value());
  return success();
}

// ---- the program's own menu and icon ------------------------------------------------

Result<AppMenuItem> Application::create_menu_item(const MenuItemDefinition& definition) {
  MenuItemSpec spec;
  spec.text = definition.text;
  spec.enabled = definition.enabled;
  // No accelerator is passed as an empty string.
  spec.accelerator = definition.accelerator.value_or("");
  auto native = backend_.create_menu_item(spec);
  if (!native) return native.failure();
  return AppMenuItem{definition.id, native.value()};
}

Result<AppMenu> Application::create_menu(std::vector<AppMenuItem> items) {
  auto native = backend_.create_menu();
  if (!native) return native.failure();
  std::vector<NativeId> entries;
  // The native ids are passed in the items' order, which sets the order of the menu entries.
  for (const AppMenuItem& item : items) entries.push_back(item.native);
  if (Status filled = backend_.set_menu_items(native.value(), entries); !filled) return filled.failure();
  // The menu keeps its items so that add_tray_icon can map each native item back to its id.
  return AppMenu{native.value(), std::move(items)};
}

Result<TrayIcon> Application::add_tray_icon(TrayIconDefinition definition) {
  TraySpec spec;
  spec.icon = std::move(definition.icon);
  spec.tooltip = definition.tooltip;
  spec.menu = definition.menu.native;
  spec.menu_on_left_click = definition.menu_on_left_click;
  auto native = backend_.create_tray(spec);
  if (!native) return native.failure();
  // Tray ids count up per application: "app-tray-0", then "app-tray-1", and so on.
  TrayIcon icon{"app-tray-" + std::to_string(next_tray_++), native.value()};
  for (const AppMenuItem& item : definition.menu.items) {
    // Each item's listener holds its own copy of the handler and the item's id; an empty handler
    // makes the choice a no-op.
    native_events_.listen_item(item.native, [this, handler = definition.on_menu_event, id = item.id] {
      if (handler) handler(*this, id);
    });
  }
  // The icon is captured by value, so the listener passes the same id and native object it was
  // created with.
  native_events_.listen_tray(icon.native, [this, handler = definition.on_tray_icon_event, icon](const TrayEvent& event) {
    if (handler) handler(*this, icon, event);
  });
  return icon;
}

const Service* Application::service(std::string_view name) const {
  // Plug-ins are searched first; build refuses names shared with the core services, so at most one
  // service matches.
  for (const BridgePlugin& plugin : plugins_)
    if (plugin.name() == name) return &plugin.service;
  for (const Service& service : core_services_)
    if (service.name() == name) return &service;
  return nullptr;
}

std::vector<std::string> Application::plugin_names() const {
  std::vector<std::string> names;
  for (const BridgePlugin& plugin : plugins_) names.push_back(plugin.name());
  return names;
}

// Throws Error for an unknown label; with two definitions of one label, the last one wins because
// the loop does not stop.
PageSetup Application::page_setup(std::string_view label) const {
  PageSetup page;
  const WindowDefinition* definition = nullptr;
  for (const WindowDefinition& w : context_.settings.app.windows)
    if (w.label == label) definition = &w;
  if (!definition) throw Error("no window labelled " + std::string(label));
  // For a window whose url is "index.html", the start URL is the origin's text followed by
  // "/index.html".
  page.start_url = origin_.text() + "/" + definition->url.value;

  // The bridge core, filled in for this page.
  Json config = {{"invokeKey", invoke_key_},
                 {"os", platform_.os_name},
                 {"scheme", origin_.scheme},
                 {"windowLabel", definition->label},
                 {"webviewLabel", definition->label}};
  // The bridge core's marker must also occur exactly once; it is replaced by this page's
  // configuration as JSON text.
  std::string core(scripts::bridge_core);
  const auto marker = core.find(scripts::kBridgeConfigMarker);
  if (marker == std::string::npos || core.find(scripts::kBridgeConfigMarker, marker + 1) != std::string::npos)
    throw Error("the bridge core script must hold its configuration marker exactly once");
  core.replace(marker, scripts::kBridgeConfigMarker.size(), to_json_text(config));
  page.scripts.push_back({"bridge-core", std::move(core)});

  // Global scripts are numbered by position: "global-api-0", "global-api-1", and so on.
  if (context_.settings.app.with_global_api) {
    std::size_t index = 0;
    for (std::string_view script : context_.global_scripts)
      page.scripts.push_back({"global-api-" + std::to_string(index++), std::string(script)});
  }
  // Script order: bridge core, global API, plug-ins in registration order, drag region, then
  // printing and storage scripts when they apply.
  for (const BridgePlugin& plugin : plugins_)
    if (!plugin.init_script.empty()) page.scripts.push_back({"plugin-" + plugin.name(), plugin.init_script});
  page.scripts.push_back({"drag-region", std::string(scripts::drag_region)});
  // The print script and print settings go only to the one window named for printing.
  if (printing_ && printing_->first == label) {
    page.scripts.push_back({"print", std::string(scripts::print)});
    page.printing = printing_->second;
  }
  // The storage script goes only to the journaled label, and only when a keeper was made.
  if (keeper_ && journaled_ == label) {
    page.scripts.push_back({std::string(StorageKeeper::kScriptName), storage_script(keeper_->page_config())});
    // A page that both prints and is journaled gets a print gate whose callback waits on the
    // keeper's when_durable for the given mark.
    if (page.printing) {
      StorageKeeper* keeper = keeper_.get();
      page.print_gate = PrintGate{
          std::string(scripts::kStorageMarkProbe),
          [keeper](std::string mark, std::function<void(Status)> done) { keeper->when_durable(mark, std::move(done)); }};
    }
  }
  return page;
}

}  // namespace quillmark::shell
