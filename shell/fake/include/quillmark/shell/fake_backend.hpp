#pragma once
// A backend without a display, for the native tests: it records every call,
// keeps a model of each window's state, runs posted tasks on the thread that
// created it, and can be told to fail any operation.
//
// Operation names for fail() and in calls(): "claim_instance",
// "message_primary", "start", "create_window", "post", "request:<request>"
// (e.g. "request:hide"), "snapshot", "monitors", "cursor_position", "deliver",
// "quit", "create_menu_item", "update_menu_item", "create_menu",
// "set_menu_items", "create_tray", "update_tray", "destroy", "popup_menu",
// "notify", "open_url", "logon_start", and for the log-on start entry
// "logon:enable", "logon:disable", "logon:is_enabled".
// calls() lists what was asked, in order, e.g. "start", "create_window main",
// "request main hide", "deliver main", "deliver main storage",
// "set_page_script main storage-journal", "create_menu_item Exit",
// "create_tray Tellora Quillmark", "notify Tellora Reminder!",
// "logon enable".
//
// Menus, items and icons are kept as NativeObjects. The log-on start entry
// is a recorded stand-in, or the real XDG autostart entry below a folder the
// test names (use_autostart_folder).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quillmark/shell/backend.hpp"

namespace quillmark::shell {

class FakeBackend final : public Backend {
 public:
  struct Window {
    WindowOptions options;
    PageSetup page;
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool focused = false;
    bool destroyed = false;
  };
  struct Delivery {
    std::string webview;
    std::string message;
    PageChannel channel = PageChannel::bridge;
  };
  struct NativeObject {
    enum class Kind : std::uint8_t { item, menu, tray };
    Kind kind = Kind::item;
    MenuItemSpec item;                // items
    std::vector<NativeId> entries;    // menus
    TraySpec tray;                    // icons
    bool destroyed = false;
  };

  FakeBackend();
  ~FakeBackend() override;

  // ---- scripting -------------------------------------------------------------
  // Makes `operation` fail with `text` from now on.
  void fail(std::string operation, std::string text);
  void set_instance_role(InstanceRole role) { role_ = role; }
  void set_local_data_folder(std::filesystem::path folder) { data_root_ = std::move(folder); }
  // Runs on the loop right after the ready event (the set-up step has run).
  std::function<void(FakeBackend&)> after_ready;
  // Log-on start through the real XDG autostart entry below `config_home`.
  void use_autostart_folder(std::filesystem::path config_home) { autostart_folder_ = std::move(config_home); }
  // Reads image files for decode_image(); by default none can be read.
  std::function<Result<Image>(std::span<const std::uint8_t>)> image_reader;

  // ---- observing -------------------------------------------------------------
  std::vector<std::string> calls() const;
  std::vector<Delivery> deliveries() const;
  std::optional<Window> window(const std::string& label) const;
  std::optional<StartOptions> start_options() const;
  std::optional<NativeObject> native(NativeId id) const;
  // The icons in the notification area now, oldest first.
  std::vector<NativeId> trays() const;
  // The item of `menu` with that text, or 0.
  NativeId item_with_text(NativeId menu, std::string_view text) const;
  // Any live item with that text, or 0.
  NativeId item_with_text(std::string_view text) const;
  std::vector<DesktopNotification> notifications() const;
  std::vector<std::string> opened_urls() const;

  // ---- driving ---------------------------------------------------------------
  // A close request from the system (the window manager, Alt+F4); main thread.
  void system_close(const std::string& label);
  // A message from the page of `sender`, handed to the core on the main thread.
  void send_bridge_message(Sender sender, std::string message);
  // A message of the page's storage script, handed to the core on the main thread.
  void send_storage_message(Sender sender, std::string message);
  // A message from a later start of the program; main thread.
  void send_instance_message(const std::string& message);
  // An event of icon `tray`, or a chosen menu item, as the platform reports
  // them; main thread.
  void send_tray_event(NativeId tray, const TrayEvent& event);
  void choose_menu_item(NativeId item);
  // Runs posted tasks on this (the main) thread until `done` holds or
  // `timeout` passes; whether `done` holds.
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

 protected:
  std::filesystem::path local_data_folder_impl() const override;
  std::optional<std::filesystem::path> system_directory_impl(SystemDirectory which) const override;
  PlatformInfo platform_info_impl() const override;
  std::filesystem::path engine_storage_folder_impl(const std::filesystem::path& data_folder) const override;
  Result<InstanceRole> claim_instance_impl(const InstanceOptions& options) override;
  Status message_primary_impl(std::string_view message) override;
  Status start_impl(const StartOptions& options) override;
  int run_loop_impl() override;
  Status quit_impl(int exit_code) override;
  void end_process_impl(int exit_code) override;
  Status post_impl(std::function<void()> task) override;
  Status create_window_impl(const WindowOptions& options, const PageSetup& page) override;
  Status request_impl(std::string_view label, WindowRequest request) override;
  Result<WindowSnapshot> snapshot_impl(std::string_view label) override;
  Result<std::vector<Monitor>> monitors_impl() override;
  Result<PhysicalPosition> cursor_position_impl() override;
  Status deliver_impl(std::string_view webview_label, const std::string& message, PageChannel channel) override;
  Status set_page_script_impl(std::string_view webview_label, const PageScript& script) override;
  Result<NativeId> create_menu_item_impl(const MenuItemSpec& spec) override;
  Status update_menu_item_impl(NativeId item, const MenuItemSpec& spec) override;
  Result<NativeId> create_menu_impl() override;
  Status set_menu_items_impl(NativeId menu, const std::vector<NativeId>& items) override;
  Result<NativeId> create_tray_impl(const TraySpec& spec) override;
  Status update_tray_impl(NativeId tray, const TraySpec& spec) override;
  Status destroy_impl(NativeId object) override;
  Status popup_menu_impl(NativeId menu, std::string_view window_label, std::optional<PhysicalPosition> at) override;
  void notify_impl(const DesktopNotification& notification, std::function<void(Status)> done) override;
  Status open_url_impl(std::string_view url) override;
  Result<Image> decode_image_impl(std::span<const std::uint8_t> bytes) const override;
  Result<std::unique_ptr<LogonStart>> logon_start_impl(LogonEntry entry) override;

 private:
  class RecordedLogonStart;
  // The object `id` of kind `kind` that was not destroyed, or null; needs the lock.
  NativeObject* live(NativeId id, NativeObject::Kind kind);
  void record(std::string call);
  std::optional<Failure> failure_of(const std::string& operation) const;
  // Takes one task, waiting up to `timeout`; false when none came.
  bool run_one(std::chrono::milliseconds timeout);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::optional<int> quit_code_;
  std::vector<std::string> calls_;
  std::vector<Delivery> deliveries_;
  std::map<std::string, std::string, std::less<>> failures_;
  std::map<std::string, Window, std::less<>> windows_;
  std::optional<StartOptions> start_;
  InstanceRole role_ = InstanceRole::primary;
  std::filesystem::path data_root_ = "/fake/local-data";
  std::map<NativeId, NativeObject> natives_;
  NativeId next_native_ = 1;
  std::vector<DesktopNotification> notifications_;
  std::vector<std::string> opened_;
  std::optional<std::filesystem::path> autostart_folder_;
};

}  // namespace quillmark::shell
