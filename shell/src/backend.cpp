/*
 * Implements the public side of the platform backend. Each public method checks the calling
 * thread, the start state or the window's existence under mutex_, then calls the matching _impl
 * hook. guarded turns any exception that escapes a hook into a failure naming the operation. The
 * thread that constructed the backend is the main thread: calls from other threads are refused,
 * posted with any later failure only reported as a line, or handed to read_on_main or
 * await_on_main for their result. Windows, menus, trays, notifications and URL opening need a
 * successful start. Once run_loop returns, posting fails and pending reads are failed.
 */
#include "quillmark/shell/backend.hpp"

#include <exception>

#include "quillmark/shell/diagnostics.hpp"

namespace quillmark::shell {

// These are the texts used in failure lines; "unknown" is reached only for a value outside the
// listed enumerators.
std::string_view request_name(WindowRequest request) {
  switch (request) {
    case WindowRequest::show: return "show";
    case WindowRequest::hide: return "hide";
    case WindowRequest::set_focus: return "set_focus";
    case WindowRequest::minimize: return "minimize";
    case WindowRequest::close: return "close";
    case WindowRequest::start_dragging: return "start_dragging";
    case WindowRequest::toggle_maximize: return "toggle_maximize";
  }
  return "unknown";
}

namespace {

Failure window_not_found(std::string_view label) {
  return failure("window " + std::string(label) + " not found");
}

// Runs a backend operation, turning an escaped exception into a failure.
template <class F>
auto guarded(std::string_view what, F&& operation) -> decltype(operation()) {
  // The return type follows the operation's, and a Failure has to convert to it, so the same
  // wrapper serves Status and Result<T> alike.
  try {
    return operation();
  } catch (const std::exception& e) {
    return failure(std::string(what) + ": " + e.what());
  } catch (...) {
    return failure(std::string(what) + ": unknown failure");
  }
}

}  // namespace

// Every later on_main_thread check compares against this thread, so start and create_window
// succeed only when called from the thread that built the backend.
Backend::Backend() : main_thread_(std::this_thread::get_id()) {}

Backend::~Backend() = default;

void Backend::attach(BackendEvents events) { events_ = std::move(events); }

bool Backend::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

bool Backend::loop_ended() const {
  std::lock_guard lock(mutex_);
  return loop_ended_;
}

std::filesystem::path Backend::local_data_folder() const { return local_data_folder_impl(); }

std::optional<std::filesystem::path> Backend::system_directory(SystemDirectory which) const {
  return system_directory_impl(which);
}

PlatformInfo Backend::platform_info() const { return platform_info_impl(); }

std::filesystem::path Backend::engine_storage_folder(const std::filesystem::path& data_folder) const {
  return engine_storage_folder_impl(data_folder);
}

Result<InstanceRole> Backend::claim_instance(const InstanceOptions& options) {
  if (!on_main_thread()) return failure("the instance can only be claimed on the main thread");
  return guarded("claiming the program's instance", [&] { return claim_instance_impl(options); });
}

Status Backend::message_primary(std::string_view message) {
  return guarded("reaching the running program", [&] { return message_primary_impl(message); });
}

Status Backend::start(const StartOptions& options) {
  if (!on_main_thread()) return failure("the platform can only be started on the main thread");
  {
    std::lock_guard lock(mutex_);
    // A second start is refused before the hook runs; started_ is set only after start_impl
    // succeeds, so a failed start may be tried again.
    if (started_) return failure("the platform was started already");
  }
  Status started = guarded("starting the platform", [&] { return start_impl(options); });
  if (started) {
    std::lock_guard lock(mutex_);
    started_ = true;
  }
  return started;
}

int Backend::run_loop() {
  // Setting loop_ended_ after the loop returns makes post refuse new tasks from then on; reads
  // still waiting are then failed with kLoopEndedText.
  int code = run_loop_impl();
  {
    std::lock_guard lock(mutex_);
    loop_ended_ = true;
  }
  fail_pending_reads();
  return code;
}

void Backend::fail_pending_reads() {
  std::vector<std::shared_ptr<PendingRead>> pending;
  {
    std::lock_guard lock(mutex_);
    // Reads already gone are skipped; the live ones are collected under the lock but failed after
    // it is released, so fail() runs without mutex_ held.
    for (auto& weak : pending_)
      if (auto read = weak.lock()) pending.push_back(std::move(read));
    pending_.clear();
  }
  for (auto& read : pending) read->fail(kLoopEndedText);
}

Status Backend::quit(int exit_code) {
  // From another thread the quit is posted, and the status returned only says whether posting
  // worked; a failed quit_impl later becomes a reported line.
  if (loop_ended()) return failure(std::string(kLoopEndedText));
  if (on_main_thread()) return guarded("ending the event loop", [&] { return quit_impl(exit_code); });
  return post([this, exit_code] {
    Status done = guarded("ending the event loop", [&] { return quit_impl(exit_code); });
    if (!done) report_line(done.error());
  });
}

void Backend::end_process(int exit_code) { end_process_impl(exit_code); }

Status Backend::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    // Only the flag check is done under the lock; post_impl runs without it.
    if (loop_ended_) return failure(std::string(kLoopEndedText));
  }
  return guarded("posting to the main thread", [&] { return post_impl(std::move(task)); });
}

Status Backend::create_window(const WindowOptions& options, const PageSetup& page) {
  if (!on_main_thread()) return failure("windows can only be created on the main thread");
  {
    std::lock_guard lock(mutex_);
    if (!started_) return failure("window " + options.label + ": the platform has not started");
    // Labels are unique, and a window's options are recorded only after create_window_impl
    // succeeds.
    if (windows_.contains(options.label)) return failure("a window labelled " + options.label + " exists already");
  }
  Status created = guarded("creating window " + options.label, [&] { return create_window_impl(options, page); });
  if (created) {
    std::lock_guard lock(mutex_);
    windows_.emplace(options.label, options);
  }
  return created;
}

bool Backend::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

std::vector<std::string> Backend::window_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, options] : windows_) labels.push_back(label);
  return labels;
}

const WindowOptions* Backend::window_options_of(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;  // entries are never removed
}

Status Backend::request(std::string_view label, WindowRequest request) {
  const WindowOptions* options = window_options_of(label);
  if (!options) return window_not_found(label);
  // A window that cannot be resized keeps its size: toggling does nothing.
  if (request == WindowRequest::toggle_maximize && !options->resizable) return success();
  // Minimizing a window created as not minimizable is a failure, not a silent no-op like
  // toggle_maximize.
  if (request == WindowRequest::minimize && !options->minimizable)
    return failure("window " + std::string(label) + " cannot be minimized");
  if (on_main_thread())
    return guarded(std::string(request_name(request)) + " of window " + std::string(label),
                   [&] { return request_impl(label, request); });
  // The label is copied because the string_view need not outlive the posted task.
  return post([this, owned = std::string(label), request] {
    Status done = guarded(std::string(request_name(request)) + " of window " + owned,
                          [&] { return request_impl(owned, request); });
    // The request reported success when it was posted; its failure can only be told here.
    if (!done) report_line(done.error());
  });
}

Result<WindowSnapshot> Backend::snapshot(std::string_view label) {
  // Existence is checked on the calling thread before the snapshot is taken through read_on_main.
  if (!has_window(label)) return window_not_found(label);
  return read_on_main<WindowSnapshot>([this, owned = std::string(label)] { return snapshot_impl(owned); });
}

Result<std::vector<Monitor>> Backend::monitors() {
  return read_on_main<std::vector<Monitor>>([this] { return monitors_impl(); });
}

Result<PhysicalPosition> Backend::cursor_position() {
  return read_on_main<PhysicalPosition>([this] { return cursor_position_impl(); });
}

Status Backend::deliver(std::string_view webview_label, std::string message, PageChannel channel) {
  // On the main thread delivery is synchronous; otherwise the message is moved into the posted
  // task, and a later failure is only reported.
  if (on_main_thread())
    return guarded("answering the page", [&] { return deliver_impl(webview_label, message, channel); });
  return post([this, label = std::string(webview_label), message = std::move(message), channel] {
    Status done = guarded("answering the page", [&] { return deliver_impl(label, message, channel); });
    if (!done) report_line(done.error());
  });
}

Status Backend::set_page_script(std::string_view webview_label, const PageScript& script) {
  // Replacing a page script off the main thread is refused rather than posted.
  if (!on_main_thread()) return failure("a page script can only be replaced on the main thread");
  if (!has_window(webview_label)) return window_not_found(webview_label);
  return guarded("replacing the page script " + script.name,
                 [&] { return set_page_script_impl(webview_label, script); });
}

// ---- the notification area and menus --------------------------------------------

template <class T>
Result<T> Backend::native(std::string_view what, std::function<Result<T>()> operation) {
  {
    std::lock_guard lock(mutex_);
    // Every menu, tray, popup and URL operation is refused before start; the operation runs
    // through read_on_main with guarded inside, so exceptions thrown there also become failures
    // naming what was attempted.
    if (!started_) return failure(std::string(what) + ": the platform has not started");
  }
  return read_on_main<T>([what = std::string(what), operation = std::move(operation)]() -> Result<T> {
    return guarded(what, operation);
  });
}

Result<NativeId> Backend::create_menu_item(const MenuItemSpec& spec) {
  return native<NativeId>("creating a menu item", [this, spec] { return create_menu_item_impl(spec); });
}

Status Backend::update_menu_item(NativeId item, const MenuItemSpec& spec) {
  return native<void>("changing a menu item", [this, item, spec] { return update_menu_item_impl(item, spec); });
}

Result<NativeId> Backend::create_menu() {
  return native<NativeId>("creating a menu", [this] { return create_menu_impl(); });
}

Status Backend::set_menu_items(NativeId menu, const std::vector<NativeId>& items) {
  return native<void>("changing a menu", [this, menu, items] { return set_menu_items_impl(menu, items); });
}

Result<NativeId> Backend::create_tray(const TraySpec& spec) {
  return native<NativeId>("creating a notification-area icon", [this, spec] { return create_tray_impl(spec); });
}

Status Backend::update_tray(NativeId tray, const TraySpec& spec) {
  return native<void>("changing a notification-area icon", [this, tray, spec] { return update_tray_impl(tray, spec); });
}

Status Backend::destroy(NativeId object) {
  return native<void>("removing a menu or an icon", [this, object] { return destroy_impl(object); });
}

Status Backend::popup_menu(NativeId menu, std::string_view window_label, std::optional<PhysicalPosition> at) {
  if (!has_window(window_label)) return window_not_found(window_label);
  // The window label is checked up front; the menu id is left to popup_menu_impl.
  return native<void>("showing a menu", [this, menu, label = std::string(window_label), at] { return popup_menu_impl(menu, label, at); });
}

// ---- desktop services ----------------------------------------------------------------

Status Backend::notify(const DesktopNotification& notification) {
  // Only worker threads may call this: the result comes from the done callback that await_on_main
  // hands to notify_impl.
  if (on_main_thread()) return failure("a desktop notification is awaited on a worker thread, not on the main thread");
  {
    std::lock_guard lock(mutex_);
    if (!started_) return failure("showing a notification: the platform has not started");
  }
  return await_on_main<void>([this, notification](std::function<void(Status)> done) {
    try {
      // notify_impl answers through done; a std::exception thrown inside it is turned into done
      // with a failure instead.
      notify_impl(notification, done);
    } catch (const std::exception& e) {
      done(failure(std::string("showing a notification: ") + e.what()));
    }
  });
}

Status Backend::open_url(std::string_view url) {
  return native<void>("opening " + std::string(url), [this, owned = std::string(url)] { return open_url_impl(owned); });
}

Result<Image> Backend::decode_image(std::span<const std::uint8_t> bytes) const {
  // Decoding is tied to no thread and needs no start.
  return guarded("reading an image", [&] { return decode_image_impl(bytes); });
}

Result<std::unique_ptr<LogonStart>> Backend::logon_start(LogonEntry entry) {
  // Like decode_image, this checks neither the calling thread nor the start state.
  return guarded("preparing the log-on start entry", [&] { return logon_start_impl(std::move(entry)); });
}

}  // namespace quillmark::shell
