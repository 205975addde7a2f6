/*
 * A test double for Backend that never touches a display: most operations append a call string to
 * calls_, then look up a scripted failure under the operation's name, and only on no failure
 * update in-memory models of windows, native objects, deliveries, notifications and opened
 * addresses. All of that state is guarded by mutex_, and event handlers are called without holding
 * it, so a handler may call back into the backend. Posted tasks queue in tasks_ and run on
 * whichever thread calls run_one, pump_until or the run loop. The loop ends once quit_impl or
 * end_process_impl stores an exit code.
 */
#include "quillmark/shell/fake_backend.hpp"

#include <cmath>

namespace quillmark::shell {

FakeBackend::FakeBackend() = default;
FakeBackend::~FakeBackend() = default;

// Assigning replaces any earlier text for the same operation, and the failure applies to every
// later call of that operation.
void FakeBackend::fail(std::string operation, std::string text) {
  std::lock_guard lock(mutex_);
  failures_[std::move(operation)] = std::move(text);
}

// Returns a copy taken under the lock, so a test can read the list while another thread is still
// recording.
std::vector<std::string> FakeBackend::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<FakeBackend::Delivery> FakeBackend::deliveries() const {
  std::lock_guard lock(mutex_);
  return deliveries_;
}

std::optional<FakeBackend::Window> FakeBackend::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::optional<StartOptions> FakeBackend::start_options() const {
  std::lock_guard lock(mutex_);
  return start_;
}

// Each operation records before it checks for a scripted failure, so failed calls still appear in
// calls().
void FakeBackend::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

std::optional<Failure> FakeBackend::failure_of(const std::string& operation) const {
  std::lock_guard lock(mutex_);
  auto it = failures_.find(operation);
  if (it == failures_.end()) return std::nullopt;
  return Failure{it->second};
}

// The handler runs without the lock held. If it sets close_prevented the window is left alone;
// otherwise it is only flagged destroyed, so window() still returns it. An unknown label is
// recorded and dispatched but changes nothing.
void FakeBackend::system_close(const std::string& label) {
  record("system_close " + label);
  WindowEvent event{WindowEvent::Kind::close_requested};
  if (events().window_event) events().window_event(label, event);
  if (!event.close_prevented) {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(label); it != windows_.end()) it->second.destroyed = true;
  }
}

// The handler runs later, on the thread that pumps tasks. The result of post is ignored, so while
// "post" is scripted to fail the message is silently dropped.
void FakeBackend::send_bridge_message(Sender sender, std::string message) {
  Status posted = post([this, sender = std::move(sender), message = std::move(message)] {
    if (events().bridge_message) events().bridge_message(sender, message);
  });
  (void)posted;
}

void FakeBackend::send_storage_message(Sender sender, std::string message) {
  Status posted = post([this, sender = std::move(sender), message = std::move(message)] {
    if (events().storage_message) events().storage_message(sender, message);
  });
  (void)posted;
}

// Unlike the bridge and storage messages, this calls the handler at once, on the caller's thread.
void FakeBackend::send_instance_message(const std::string& message) {
  if (events().instance_message) events().instance_message(message);
}

// The task is moved out under the lock but run after releasing it, so a task may post more tasks
// or call other locked methods. The predicate wait copes with spurious wake-ups and returns false
// only if the queue is still empty at the timeout.
bool FakeBackend::run_one(std::chrono::milliseconds timeout) {
  std::function<void()> task;
  {
    std::unique_lock lock(mutex_);
    if (!wake_.wait_for(lock, timeout, [&] { return !tasks_.empty(); })) return false;
    task = std::move(tasks_.front());
    tasks_.pop_front();
  }
  task();
  return true;
}

// Waits in slices of at most 20 ms, so `done` is checked again at least that often even when no
// tasks arrive; an idle 5000 ms timeout means about 250 checks. Once the deadline passes, `done`
// is checked one last time, so a condition met by the final task still counts.
bool FakeBackend::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return done();
    run_one(std::min(left, std::chrono::milliseconds(20)));
  }
  return true;
}

std::filesystem::path FakeBackend::local_data_folder_impl() const { return data_root_; }

// Only data and local_data follow set_local_data_folder; the other folders are fixed, and any
// value not listed gives no folder.
std::optional<std::filesystem::path> FakeBackend::system_directory_impl(SystemDirectory which) const {
  switch (which) {
    case SystemDirectory::home: return "/fake/home";
    case SystemDirectory::config: return "/fake/home/.config";
    case SystemDirectory::cache: return "/fake/home/.cache";
    case SystemDirectory::data:
    case SystemDirectory::local_data: return data_root_;
    case SystemDirectory::temp: return "/fake/tmp";
    case SystemDirectory::download: return "/fake/home/Downloads";
    default: return std::nullopt;
  }
}

PlatformInfo FakeBackend::platform_info_impl() const { return {"fake", "fake 1.0"}; }

std::filesystem::path FakeBackend::engine_storage_folder_impl(const std::filesystem::path& data_folder) const {
  return data_folder / "Local Storage" / "leveldb";
}

// Answers the role set by set_instance_role, primary unless changed.
Result<InstanceRole> FakeBackend::claim_instance_impl(const InstanceOptions& options) {
  record("claim_instance " + options.name);
  if (auto failed = failure_of("claim_instance")) return *failed;
  return role_;
}

Status FakeBackend::message_primary_impl(std::string_view message) {
  record("message_primary " + std::string(message));
  if (auto failed = failure_of("message_primary")) return *failed;
  return success();
}

// The options are stored only on success, so start_options() stays empty when "start" is scripted
// to fail.
Status FakeBackend::start_impl(const StartOptions& options) {
  record("start");
  if (auto failed = failure_of("start")) return *failed;
  std::lock_guard lock(mutex_);
  start_ = options;
  return success();
}

// after_ready is skipped if the ready handler already quit. The loop checks quit_code_ between
// waits of up to 50 ms, so a quit is noticed within one wait.
int FakeBackend::run_loop_impl() {
  record("run_loop");
  if (events().ready) events().ready();
  if (after_ready) {
    bool ended;
    {
      std::lock_guard lock(mutex_);
      ended = quit_code_.has_value();
    }
    if (!ended) after_ready(*this);
  }
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (quit_code_) break;
    }
    run_one(std::chrono::milliseconds(50));
  }
  std::lock_guard lock(mutex_);
  tasks_.clear();  // what was still queued never runs
  // Always set here, since the loop breaks only once it holds a value.
  return *quit_code_;
}

// The first exit code wins; later quit or end_process calls leave it as it is. A scripted failure
// stores nothing, so the loop keeps running.
Status FakeBackend::quit_impl(int exit_code) {
  record("quit " + std::to_string(exit_code));
  if (auto failed = failure_of("quit")) return *failed;
  {
    std::lock_guard lock(mutex_);
    if (!quit_code_) quit_code_ = exit_code;
  }
  wake_.notify_all();
  return success();
}

// Cannot be scripted to fail. Besides storing the exit code, it flags every native object
// destroyed, so trays() is empty afterwards.
void FakeBackend::end_process_impl(int exit_code) {
  record("end_process " + std::to_string(exit_code));
  {
    std::lock_guard lock(mutex_);
    if (!quit_code_) quit_code_ = exit_code;
    // The platform's clean-up: every icon leaves the desktop.
    for (auto& [id, object] : natives_) object.destroyed = true;
  }
  wake_.notify_all();
}

// Not recorded in calls(). Under a scripted failure the task is never queued and so never runs.
Status FakeBackend::post_impl(std::function<void()> task) {
  if (auto failed = failure_of("post")) return *failed;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_all();
  return success();
}

// A window created again under an existing label replaces the old one, which resets its model.
// Only visibility comes from the options; the other flags start false.
Status FakeBackend::create_window_impl(const WindowOptions& options, const PageSetup& page) {
  record("create_window " + options.label);
  if (auto failed = failure_of("create_window")) return *failed;
  std::lock_guard lock(mutex_);
  Window window{options, page};
  window.visible = options.visible;
  windows_[options.label] = std::move(window);
  return success();
}

// Failures are looked up under "request:<name>". Close goes through system_close, so it can be
// prevented by the handler and succeeds even for an unknown label. Every other request fails on an
// unknown label. Hide and minimize also drop focus; start_dragging leaves the model unchanged.
Status FakeBackend::request_impl(std::string_view label, WindowRequest request) {
  const std::string name(request_name(request));
  record("request " + std::string(label) + " " + name);
  if (auto failed = failure_of("request:" + name)) return *failed;
  if (request == WindowRequest::close) {
    system_close(std::string(label));
    return success();
  }
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return failure("window " + std::string(label) + " not found");
  Window& w = it->second;
  switch (request) {
    case WindowRequest::show: w.visible = true; break;
    case WindowRequest::hide: w.visible = false; w.focused = false; break;
    case WindowRequest::set_focus: w.focused = true; break;
    case WindowRequest::minimize: w.minimized = true; w.focused = false; break;
    case WindowRequest::toggle_maximize: w.maximized = !w.maximized; break;
    case WindowRequest::start_dragging:
    case WindowRequest::close: break;
  }
  return success();
}

// Sizes are the option sizes rounded to the nearest integer, so an inner width of 799.5 reports
// 800. The outer size equals the inner size, and the position, theme and monitor are fixed values.
Result<WindowSnapshot> FakeBackend::snapshot_impl(std::string_view label) {
  record("snapshot " + std::string(label));
  if (auto failed = failure_of("snapshot")) return *failed;
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return failure("window " + std::string(label) + " not found");
  const Window& w = it->second;
  WindowSnapshot s;
  s.title = w.options.title;
  s.inner_size = {std::llround(w.options.inner_width), std::llround(w.options.inner_height)};
  s.outer_size = s.inner_size;
  s.inner_position = {450, 165};
  s.outer_position = s.inner_position;
  s.visible = w.visible;
  s.minimized = w.minimized;
  s.maximized = w.maximized;
  s.focused = w.focused;
  s.decorated = w.options.decorations;
  s.resizable = w.options.resizable;
  s.maximizable = w.options.maximizable;
  s.minimizable = w.options.minimizable;
  s.closable = w.options.closable;
  s.always_on_top = w.options.always_on_top;
  s.theme = Theme::light;
  s.monitor = "FAKE-1";
  return s;
}

// FAKE-1 is the primary monitor and is also the name every snapshot reports.
Result<std::vector<Monitor>> FakeBackend::monitors_impl() {
  record("monitors");
  if (auto failed = failure_of("monitors")) return *failed;
  return std::vector<Monitor>{
      {"FAKE-1", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0, true},
      {"FAKE-2", {1920, 0}, {1280, 1024}, {1920, 0}, {1280, 1024}, 1.5, false},
  };
}

Result<PhysicalPosition> FakeBackend::cursor_position_impl() {
  record("cursor_position");
  if (auto failed = failure_of("cursor_position")) return *failed;
  return PhysicalPosition{10, 20};
}

// Only the storage channel adds a suffix, so a bridge delivery records as "deliver main" and a
// storage one as "deliver main storage".
Status FakeBackend::deliver_impl(std::string_view webview_label, const std::string& message, PageChannel channel) {
  record("deliver " + std::string(webview_label) + (channel == PageChannel::storage ? " storage" : ""));
  if (auto failed = failure_of("deliver")) return *failed;
  std::lock_guard lock(mutex_);
  deliveries_.push_back({std::string(webview_label), message, channel});
  return success();
}

// Replaces only the source of scripts already in the window's page setup with the same name. An
// unknown script name still succeeds and changes nothing.
Status FakeBackend::set_page_script_impl(std::string_view webview_label, const PageScript& script) {
  record("set_page_script " + std::string(webview_label) + " " + script.name);
  if (auto failed = failure_of("set_page_script")) return *failed;
  std::lock_guard lock(mutex_);
  auto it = windows_.find(webview_label);
  if (it == windows_.end()) return failure("web view " + std::string(webview_label) + " not found");
  for (PageScript& s : it->second.page.scripts)
    if (s.name == script.name) s.source = script.source;
  return success();
}

// ---- menus, items and icons ---------------------------------------------------------

std::optional<FakeBackend::NativeObject> FakeBackend::native(NativeId id) const {
  std::lock_guard lock(mutex_);
  auto it = natives_.find(id);
  if (it == natives_.end()) return std::nullopt;
  return it->second;
}

std::vector<NativeId> FakeBackend::trays() const {
  std::lock_guard lock(mutex_);
  std::vector<NativeId> ids;
  for (const auto& [id, object] : natives_)
    if (object.kind == NativeObject::Kind::tray && !object.destroyed) ids.push_back(id);
  return ids;
}

// Entries are checked in menu order and matched whatever their destroyed flag. Ids start at 1, so
// the answer 0 never names an object.
NativeId FakeBackend::item_with_text(NativeId menu, std::string_view text) const {
  std::lock_guard lock(mutex_);
  auto it = natives_.find(menu);
  if (it == natives_.end()) return 0;
  for (NativeId entry : it->second.entries)
    if (auto item = natives_.find(entry); item != natives_.end() && item->second.item.text == text) return entry;
  return 0;
}

// Scans in id order, so the oldest live match wins.
NativeId FakeBackend::item_with_text(std::string_view text) const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, object] : natives_)
    if (object.kind == NativeObject::Kind::item && !object.destroyed && object.item.text == text) return id;
  return 0;
}

std::vector<DesktopNotification> FakeBackend::notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

std::vector<std::string> FakeBackend::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void FakeBackend::send_tray_event(NativeId tray, const TrayEvent& event) {
  if (events().tray_event) events().tray_event(tray, event);
}

void FakeBackend::choose_menu_item(NativeId item) {
  if (events().menu_event) events().menu_event(item);
}

// The caller must already hold mutex_.
FakeBackend::NativeObject* FakeBackend::live(NativeId id, NativeObject::Kind kind) {
  auto it = natives_.find(id);
  if (it == natives_.end() || it->second.destroyed || it->second.kind != kind) return nullptr;
  return &it->second;
}

// Items, menus and icons share one counter: a menu created first gets id 1 and the next item gets
// id 2.
Result<NativeId> FakeBackend::create_menu_item_impl(const MenuItemSpec& spec) {
  record("create_menu_item " + spec.text);
  if (auto failed = failure_of("create_menu_item")) return *failed;
  std::lock_guard lock(mutex_);
  if (spec.submenu && !live(*spec.submenu, NativeObject::Kind::menu)) return failure("no such submenu");
  const NativeId id = next_native_++;
  // The fields are in declaration order: kind, item spec, menu entries, tray spec, destroyed.
  natives_[id] = NativeObject{NativeObject::Kind::item, spec, {}, {}, false};
  return id;
}

Status FakeBackend::update_menu_item_impl(NativeId item, const MenuItemSpec& spec) {
  record("update_menu_item " + spec.text);
  if (auto failed = failure_of("update_menu_item")) return *failed;
  std::lock_guard lock(mutex_);
  NativeObject* object = live(item, NativeObject::Kind::item);
  if (!object) return failure("no such menu item");
  object->item = spec;
  return success();
}

Result<NativeId> FakeBackend::create_menu_impl() {
  record("create_menu");
  if (auto failed = failure_of("create_menu")) return *failed;
  std::lock_guard lock(mutex_);
  const NativeId id = next_native_++;
  natives_[id] = NativeObject{NativeObject::Kind::menu, {}, {}, {}, false};
  return id;
}

// Every item is checked before the menu is touched, so one bad id leaves the menu's entries as
// they were.
Status FakeBackend::set_menu_items_impl(NativeId menu, const std::vector<NativeId>& items) {
  record("set_menu_items");
  if (auto failed = failure_of("set_menu_items")) return *failed;
  std::lock_guard lock(mutex_);
  for (NativeId item : items)
    if (!live(item, NativeObject::Kind::item)) return failure("no such menu item");
  NativeObject* object = live(menu, NativeObject::Kind::menu);
  if (!object) return failure("no such menu");
  object->entries = items;
  return success();
}

Result<NativeId> FakeBackend::create_tray_impl(const TraySpec& spec) {
  record("create_tray " + spec.tooltip);
  if (auto failed = failure_of("create_tray")) return *failed;
  std::lock_guard lock(mutex_);
  if (spec.menu && !live(*spec.menu, NativeObject::Kind::menu)) return failure("no such menu");
  const NativeId id = next_native_++;
  natives_[id] = NativeObject{NativeObject::Kind::tray, {}, {}, spec, false};
  return id;
}

Status FakeBackend::update_tray_impl(NativeId tray, const TraySpec& spec) {
  record("update_tray " + spec.tooltip);
  if (auto failed = failure_of("update_tray")) return *failed;
  std::lock_guard lock(mutex_);
  if (spec.menu && !live(*spec.menu, NativeObject::Kind::menu)) return failure("no such menu");
  NativeObject* object = live(tray, NativeObject::Kind::tray);
  if (!object) return failure("no such icon");
  object->tray = spec;
  return success();
}

// Works on any kind of object, and a second destroy of the same id fails. The entries of a
// destroyed menu stay as they are.
Status FakeBackend::destroy_impl(NativeId id) {
  record("destroy " + std::to_string(id));
  if (auto failed = failure_of("destroy")) return *failed;
  std::lock_guard lock(mutex_);
  auto it = natives_.find(id);
  if (it == natives_.end() || it->second.destroyed) return failure("no such object");
  it->second.destroyed = true;
  return success();
}

// The position is ignored and the window label is only recorded; only the menu has to be live.
Status FakeBackend::popup_menu_impl(NativeId menu, std::string_view window_label, std::optional<PhysicalPosition>) {
  record("popup_menu " + std::string(window_label));
  if (auto failed = failure_of("popup_menu")) return *failed;
  std::lock_guard lock(mutex_);
  if (!live(menu, NativeObject::Kind::menu)) return failure("no such menu");
  return success();
}

// ---- desktop services ------------------------------------------------------------------

void FakeBackend::notify_impl(const DesktopNotification& notification, std::function<void(Status)> done) {
  record("notify " + notification.title);
  if (auto failed = failure_of("notify")) return done(*failed);
  {
    std::lock_guard lock(mutex_);
    notifications_.push_back(notification);
  }
  done(success());
}

Status FakeBackend::open_url_impl(std::string_view url) {
  record("open_url " + std::string(url));
  if (auto failed = failure_of("open_url")) return *failed;
  std::lock_guard lock(mutex_);
  opened_.emplace_back(url);
  return success();
}

// Not recorded in calls(). Without image_reader, every decode fails.
Result<Image> FakeBackend::decode_image_impl(std::span<const std::uint8_t> bytes) const {
  if (image_reader) return image_reader(bytes);
  return failure("the fake backend reads no image files");
}

// Holds a reference to the backend, so it must not outlive it. Each call records "logon <what>"
// and looks for a failure under "logon:<what>".
class FakeBackend::RecordedLogonStart final : public LogonStart {
 public:
  explicit RecordedLogonStart(FakeBackend& backend) : backend_(backend) {}
  Status enable() override { return done("enable"); }
  Status disable() override { return done("disable"); }
  // Answers true whenever the call is not failed, whatever enable or disable did before.
  Result<bool> is_enabled() override {
    if (Status answered = done("is_enabled"); !answered) return answered.failure();
    return true;
  }

 private:
  Status done(const std::string& what) {
    backend_.record("logon " + what);
    if (auto failed = backend_.failure_of("logon:" + what)) return *failed;
    return success();
  }
  FakeBackend& backend_;
};

// A folder set by use_autostart_folder switches to the real XDG autostart entry; otherwise the
// entry only records its calls.
Result<std::unique_ptr<LogonStart>> FakeBackend::logon_start_impl(LogonEntry entry) {
  record("logon_start " + entry.name);
  if (auto failed = failure_of("logon_start")) return *failed;
  if (autostart_folder_) return xdg_logon_start(*autostart_folder_, std::move(entry));
  return std::unique_ptr<LogonStart>(std::make_unique<RecordedLogonStart>(*this));
}

}  // namespace quillmark::shell
