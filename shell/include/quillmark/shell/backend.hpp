#pragma once
// The seam between the portable shell core and a platform backend: the Qt 6
// backend of the program (shell/qt) or the recording fake of the native tests
// (shell/fake). The only class a backend derives from.
//
// Contract:
// - Public operations are non-virtual. They do the checks every backend
//   shares (main-thread rule, state of the event loop, known window, what a
//   window's options allow) and only then call the protected *_impl virtual,
//   which does the platform's work and nothing else.
// - Nothing here throws. Every failure is a Result carrying a one-line error
//   text; backends catch inside their own callbacks and turn failures into
//   such values.
// - The main thread is the thread that constructed the backend. Window
//   requests asked for on it are carried out at once. Asked for on another
//   thread they are posted to the main thread, carried out there in the order
//   posted, and report success once posted, or an error when the event loop
//   has ended. Window state is read on the main thread only: a reader on
//   another thread waits until the main thread has answered (or the loop has
//   ended, which answers with an error).
// - Menus, menu items and notification-area icons are native objects of the
//   main thread, named by NativeIds the backend hands out. Asked for on
//   another thread, their operations wait until the main thread has carried
//   them out (or the loop has ended, which answers with an error).
// - The backend calls back into the core only through BackendEvents, always
//   on the main thread.
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quillmark/serve.hpp"
#include "quillmark/shell/desktop.hpp"
#include "quillmark/shell/logon_start.hpp"
#include "quillmark/shell/result.hpp"
#include "quillmark/shell/types.hpp"
#include "quillmark/shell/window_options.hpp"

namespace quillmark::shell {

// The program's own origin, e.g. scheme "tellora", host "app".
struct AppOrigin {
  std::string scheme;
  std::string host;
  std::string text() const { return scheme + "://" + host; }
};

// One page script, run at document creation in the page's main world, main
// frame only, before the document's own script.
struct PageScript {
  std::string name;
  std::string source;
};

// How the program prints a window's page itself.
struct PrintSetup {
  // The printed page, as the page's own print style sets it (CSS @page).
  double page_width_mm = 0;
  double page_height_mm = 0;
  friend bool operator==(const PrintSetup&, const PrintSetup&) = default;
};

// Asked before each print of a page whose storage the program keeps
// (storage_keeper.hpp): `probe` is a script expression the backend evaluates
// in the page when the print is asked for; `check` gets its value as a JSON
// text (empty when it gave nothing) and calls `done` once, on the main thread:
// success when the print may go on, else the failure that stops it (the page
// has been told why, and no print event reaches it).
struct PrintGate {
  std::string probe;
  std::function<void(std::string mark, std::function<void(Status)> done)> check;
};

// What a window's web view loads and runs.
struct PageSetup {
  std::string start_url;            // full address at the application origin
  std::vector<PageScript> scripts;  // in injection order
  // Set: the page's print requests are the program's. The backend shows the
  // system's print dialog with a preview of the page and prints it itself,
  // and only while the page is at the application origin; the print page
  // script among `scripts` gives the page its before- and after-print events.
  // Unset: the page cannot print.
  std::optional<PrintSetup> printing;
  std::optional<PrintGate> print_gate;
};

// The page's two channels to the core: the bridge (bridge.hpp) and the
// storage journal (storage_keeper.hpp).
enum class PageChannel : std::uint8_t { bridge, storage };

// What the platform needs to start.
struct StartOptions {
  std::string application_name;
  std::string identifier;
  AppOrigin origin;
  std::filesystem::path data_folder;  // the web view's profile folder
  // Answers every request at the application origin; the argument is the
  // address after the origin (path, query, fragment). Called on the main thread.
  std::function<Response(std::string_view url_path)> serve;
};

// Which start of the program this is, for programs that run once per user.
enum class InstanceRole : std::uint8_t { primary, secondary };

struct InstanceOptions {
  std::filesystem::path data_folder;  // holds the lock
  std::string name;                   // names the channel between starts
};

// Calls from the backend into the core, always on the main thread.
struct BackendEvents {
  std::function<void()> ready;  // once, when the loop first runs
  std::function<void(std::string_view window_label, WindowEvent& event)> window_event;
  std::function<void(const Sender& sender, std::string_view message)> bridge_message;
  std::function<void(const Sender& sender, std::string_view message)> storage_message;
  std::function<void(std::string_view message)> instance_message;  // from a later start
  std::function<void(NativeId tray, const TrayEvent& event)> tray_event;  // an icon's event
  std::function<void(NativeId item)> menu_event;                          // an item was chosen
};

inline constexpr std::string_view kLoopEndedText = "the event loop has ended";

class Backend {
 public:
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;
  virtual ~Backend();

  // Set once by the application, before start().
  void attach(BackendEvents events);

  bool on_main_thread() const;
  bool loop_ended() const;

  // ---- before start -----------------------------------------------------
  // The user's local application data folder (on Linux the XDG data home).
  std::filesystem::path local_data_folder() const;
  // A system directory, or nothing when the system has none.
  std::optional<std::filesystem::path> system_directory(SystemDirectory which) const;
  PlatformInfo platform_info() const;
  // Where the web engine keeps the pages' local storage inside `data_folder`
  // (the profile folder StartOptions names).
  std::filesystem::path engine_storage_folder(const std::filesystem::path& data_folder) const;
  // Claims the program's one running instance. `primary`: this start runs
  // and listens for later starts; `secondary`: another start runs and this
  // one may send it a message. A lock left by a process that died never
  // blocks a start.
  Result<InstanceRole> claim_instance(const InstanceOptions& options);
  // Secondary starts only: gives the running start `message`.
  Status message_primary(std::string_view message);

  // ---- the platform ----------------------------------------------------
  // Starts the toolkit and the web engine; main thread, once.
  Status start(const StartOptions& options);
  // Runs the event loop until quit(); calls BackendEvents::ready once when it
  // first runs. Returns the exit code. Main thread.
  int run_loop();
  // Asks the loop to end with `exit_code`. Any thread; fails once the loop
  // has ended.
  Status quit(int exit_code);
  // Ends the process at once with `exit_code` after the platform's clean-up
  // (windows, notification-area icons), for when the loop cannot be asked.
  void end_process(int exit_code);
  // Runs `task` on the main thread, after the tasks posted before it.
  Status post(std::function<void()> task);

  // ---- windows -----------------------------------------------------------
  // Creates a window and its web view; main thread.
  Status create_window(const WindowOptions& options, const PageSetup& page);
  bool has_window(std::string_view label) const;
  std::vector<std::string> window_labels() const;
  const WindowOptions* window_options_of(std::string_view label) const;
  Status request(std::string_view label, WindowRequest request);
  Result<WindowSnapshot> snapshot(std::string_view label);
  Result<std::vector<Monitor>> monitors();
  Result<PhysicalPosition> cursor_position();
  // Gives `message` to the page of web view `webview_label` on `channel`.
  // Any thread.
  Status deliver(std::string_view webview_label, std::string message, PageChannel channel = PageChannel::bridge);
  // Replaces the page script named like `script` for the documents the page
  // of web view `webview_label` makes from now on. Main thread.
  Status set_page_script(std::string_view webview_label, const PageScript& script);

  // ---- the notification area and menus ----------------------------------------
  Result<NativeId> create_menu_item(const MenuItemSpec& spec);
  Status update_menu_item(NativeId item, const MenuItemSpec& spec);
  Result<NativeId> create_menu();
  // The menu's entries become exactly `items` (menu items), in this order.
  Status set_menu_items(NativeId menu, const std::vector<NativeId>& items);
  // Adds an icon to the notification area. A desktop without one is no
  // failure: the icon appears when a notification area comes.
  Result<NativeId> create_tray(const TraySpec& spec);
  Status update_tray(NativeId tray, const TraySpec& spec);
  // Removes a menu, a menu item or an icon (which leaves the desktop).
  Status destroy(NativeId object);
  // Shows `menu` over window `window_label`, at `at` (inside the window) or
  // at the pointer.
  Status popup_menu(NativeId menu, std::string_view window_label, std::optional<PhysicalPosition> at);

  // ---- desktop services ----------------------------------------------------------
  // Shows one desktop notification and waits for the system's answer; fails
  // with a clear text when no notification service answers. Not on the main
  // thread.
  Status notify(const DesktopNotification& notification);
  // Opens `url` with the system's default handler. Any thread.
  Status open_url(std::string_view url);
  // Decodes an image file held in memory. Any thread.
  Result<Image> decode_image(std::span<const std::uint8_t> bytes) const;
  // This system's log-on start entry for `entry`.
  Result<std::unique_ptr<LogonStart>> logon_start(LogonEntry entry);

 protected:
  Backend();
  const BackendEvents& events() const { return events_; }

  virtual std::filesystem::path local_data_folder_impl() const = 0;
  virtual std::optional<std::filesystem::path> system_directory_impl(SystemDirectory which) const = 0;
  virtual PlatformInfo platform_info_impl() const = 0;
  virtual std::filesystem::path engine_storage_folder_impl(const std::filesystem::path& data_folder) const = 0;
  virtual Result<InstanceRole> claim_instance_impl(const InstanceOptions& options) = 0;
  virtual Status message_primary_impl(std::string_view message) = 0;
  virtual Status start_impl(const StartOptions& options) = 0;
  virtual int run_loop_impl() = 0;
  virtual Status quit_impl(int exit_code) = 0;
  virtual void end_process_impl(int exit_code) = 0;
  virtual Status post_impl(std::function<void()> task) = 0;
  virtual Status create_window_impl(const WindowOptions& options, const PageSetup& page) = 0;
  virtual Status request_impl(std::string_view label, WindowRequest request) = 0;
  virtual Result<WindowSnapshot> snapshot_impl(std::string_view label) = 0;
  virtual Result<std::vector<Monitor>> monitors_impl() = 0;
  virtual Result<PhysicalPosition> cursor_position_impl() = 0;
  virtual Status deliver_impl(std::string_view webview_label, const std::string& message, PageChannel channel) = 0;
  virtual Status set_page_script_impl(std::string_view webview_label, const PageScript& script) = 0;
  // Menus, items and icons; main thread, after start.
  virtual Result<NativeId> create_menu_item_impl(const MenuItemSpec& spec) = 0;
  virtual Status update_menu_item_impl(NativeId item, const MenuItemSpec& spec) = 0;
  virtual Result<NativeId> create_menu_impl() = 0;
  virtual Status set_menu_items_impl(NativeId menu, const std::vector<NativeId>& items) = 0;
  virtual Result<NativeId> create_tray_impl(const TraySpec& spec) = 0;
  virtual Status update_tray_impl(NativeId tray, const TraySpec& spec) = 0;
  virtual Status destroy_impl(NativeId object) = 0;
  virtual Status popup_menu_impl(NativeId menu, std::string_view window_label, std::optional<PhysicalPosition> at) = 0;
  // Main thread; calls `done` once with the system's answer, on any thread.
  virtual void notify_impl(const DesktopNotification& notification, std::function<void(Status)> done) = 0;
  // Main thread.
  virtual Status open_url_impl(std::string_view url) = 0;
  virtual Result<Image> decode_image_impl(std::span<const std::uint8_t> bytes) const = 0;
  virtual Result<std::unique_ptr<LogonStart>> logon_start_impl(LogonEntry entry) = 0;

 private:
  struct PendingRead;
  template <class T>
  struct Read;
  // Runs `read` on the main thread and waits for its answer.
  template <class T>
  Result<T> read_on_main(std::function<Result<T>()> read);
  // Runs `start` on the main thread and waits until it (or whatever it
  // hands `done` to) calls `done`. Not on the main thread.
  template <class T>
  Result<T> await_on_main(std::function<void(std::function<void(Result<T>)> done)> start);
  // A native-object operation: the platform must have started; then on the
  // main thread.
  template <class T>
  Result<T> native(std::string_view what, std::function<Result<T>()> operation);
  void fail_pending_reads();

  BackendEvents events_;
  std::thread::id main_thread_;
  mutable std::mutex mutex_;
  bool started_ = false;
  bool loop_ended_ = false;
  std::vector<std::weak_ptr<PendingRead>> pending_;
  std::map<std::string, WindowOptions, std::less<>> windows_;
};

// ---- implementation of the main-thread read ------------------------------

struct Backend::PendingRead {
  virtual ~PendingRead() = default;
  virtual void fail(std::string_view text) = 0;
};

template <class T>
struct Backend::Read final : Backend::PendingRead {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Result<T>> answer;

  void complete(Result<T> value) {
    {
      std::lock_guard lock(mutex);
      if (answer) return;
      answer.emplace(std::move(value));
    }
    done.notify_all();
  }
  void fail(std::string_view text) override { complete(failure(std::string(text))); }
  Result<T> wait() {
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return answer.has_value(); });
    return std::move(*answer);
  }
};

template <class T>
Result<T> Backend::await_on_main(std::function<void(std::function<void(Result<T>)> done)> start) {
  auto pending = std::make_shared<Read<T>>();
  {
    std::lock_guard lock(mutex_);
    if (loop_ended_) return failure(std::string(kLoopEndedText));
    std::erase_if(pending_, [](const auto& weak) { return weak.expired(); });
    pending_.push_back(pending);
  }
  Status posted = post([pending, start = std::move(start)] {
    try {
      start([pending](Result<T> value) { pending->complete(std::move(value)); });
    } catch (const std::exception& e) {
      pending->fail(e.what());
    }
  });
  if (!posted) return posted.failure();
  return pending->wait();
}

template <class T>
Result<T> Backend::read_on_main(std::function<Result<T>()> read) {
  if (on_main_thread()) return read();
  return await_on_main<T>([read = std::move(read)](std::function<void(Result<T>)> done) { done(read()); });
}

}  // namespace quillmark::shell
