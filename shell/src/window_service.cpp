// The "window" and "webview" services: answered from the real window
// through the backend, which reads window state on the main thread and posts
// window requests there.
#include <algorithm>

#include "args.hpp"
#include "quillmark/shell/shell.hpp"
#include "service_table.hpp"

namespace quillmark::shell {
namespace {

// Sizes become {"width","height"} objects and positions become {"x","y"} objects, the shapes
// nested inside the monitor object below.
Json to_json(const PhysicalSize& size) { return {{"width", size.width}, {"height", size.height}}; }
Json to_json(const PhysicalPosition& position) { return {{"x", position.x}, {"y", position.y}}; }

Json to_json(const Monitor& monitor) {
  return {{"name", monitor.name},
          {"position", to_json(monitor.position)},
          {"size", to_json(monitor.size)},
          {"workArea", {{"position", to_json(monitor.work_area_position)}, {"size", to_json(monitor.work_area_size)}}},
          {"scaleFactor", monitor.scale_factor}};
}

// The window a call is about: its `label` argument, or the sender's window.
Result<std::string> target_window(CommandCall& call, std::string_view command) {
  // A malformed label argument fails the whole call, and the failure is passed back unchanged.
  auto label = args::optional_text(call.args, command, "label");
  if (!label) return label.failure();
  // Without a label the sender's own window is used; either way the label is checked against the
  // backend, so a closed window gives "window <label> not found".
  std::string chosen = label.value().value_or(call.sender.window_label);
  if (!call.app.backend().has_window(chosen)) return failure("window " + chosen + " not found");
  return chosen;
}

// A handler that answers from the window's current state.
CommandHandler from_snapshot(std::string command, Json (*read)(const WindowSnapshot&)) {
  // The command name is captured for argument errors; read is a plain function pointer, so only
  // captureless lambdas such as those in the table below fit.
  return [command = std::move(command), read](CommandCall& call) -> Result<Json> {
    auto label = target_window(call, command);
    if (!label) return label.failure();
    // A fresh snapshot is taken on every call; nothing is cached between calls.
    auto snapshot = call.app.backend().snapshot(label.value());
    if (!snapshot) return snapshot.failure();
    return read(snapshot.value());
  };
}

// A handler that carries out a window request and answers null.
CommandHandler window_request(std::string command, WindowRequest request) {
  // The request is copied into the handler, and a successful request answers JSON null.
  return [command = std::move(command), request](CommandCall& call) -> Result<Json> {
    auto label = target_window(call, command);
    if (!label) return label.failure();
    Status done = call.app.backend().request(label.value(), request);
    if (!done) return done.failure();
    return Json(nullptr);
  };
}

// Monitors appear in the backend's order; with none, the answer is an empty array.
Result<Json> all_monitors(CommandCall& call) {
  auto monitors = call.app.backend().monitors();
  if (!monitors) return monitors.failure();
  Json list = Json::array();
  for (const Monitor& m : monitors.value()) list.push_back(to_json(m));
  return list;
}

// The monitor that `pick` chooses, or null.
template <class Pick>
Result<Json> one_monitor(CommandCall& call, Pick pick) {
  auto monitors = call.app.backend().monitors();
  if (!monitors) return monitors.failure();
  const auto& list = monitors.value();
  // The first match wins, and no match answers null rather than failing.
  auto it = std::find_if(list.begin(), list.end(), pick);
  return it == list.end() ? Json(nullptr) : to_json(*it);
}

Result<Json> current_monitor(CommandCall& call) {
  auto label = target_window(call, "current_monitor");
  if (!label) return label.failure();
  auto snapshot = call.app.backend().snapshot(label.value());
  if (!snapshot) return snapshot.failure();
  const auto& name = snapshot.value().monitor;
  // A window whose snapshot names no monitor answers null; so does a name missing from the current
  // monitor list.
  if (!name) return Json(nullptr);
  return one_monitor(call, [&](const Monitor& m) { return m.name == *name; });
}

Result<Json> monitor_from_point(CommandCall& call) {
  auto x = args::number(call.args, "monitor_from_point", "x");
  if (!x) return x.failure();
  auto y = args::number(call.args, "monitor_from_point", "y");
  if (!y) return y.failure();
  // Left and top edges are inclusive, right and bottom exclusive: for a monitor at x 0 with width
  // 1920, x 1919.5 is inside and x 1920 is not, so a shared border point falls on the monitor to
  // the right.
  return one_monitor(call, [&](const Monitor& m) {
    const double left = static_cast<double>(m.position.x), top = static_cast<double>(m.position.y);
    return x.value() >= left && x.value() < left + static_cast<double>(m.size.width) && y.value() >= top &&
           y.value() < top + static_cast<double>(m.size.height);
  });
}

Result<Json> cursor_position(CommandCall& call) {
  auto position = call.app.backend().cursor_position();
  if (!position) return position.failure();
  return to_json(position.value());
}

// Also answers "get_all_webviews", since each window carries one web view of its own label.
Result<Json> all_labels(CommandCall& call) {
  Json labels = Json::array();
  for (const auto& label : call.app.backend().window_labels()) labels.push_back(label);
  return labels;
}

// No theme in the snapshot answers null; any theme other than dark is reported as "light".
Json theme_of(const WindowSnapshot& s) {
  if (!s.theme) return nullptr;
  return *s.theme == Theme::dark ? "dark" : "light";
}

}  // namespace

// The second argument names the service's commands; only those in the table below get a handler
// here, and "internal_toggle_maximize" is served by the toggle_maximize request.
Service window_service() {
  using W = WindowRequest;
  return make_service(
      "window",
      {"available_monitors", "center", "close", "create", "current_monitor", "cursor_position", "destroy",
       "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
       "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
       "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point",
       "outer_position", "outer_size", "primary_monitor", "request_user_attention", "scale_factor",
       "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_closable", "set_content_protected",
       "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations",
       "set_effects", "set_enabled", "set_focus", "set_fullscreen", "set_icon", "set_ignore_cursor_events",
       "set_max_size", "set_maximizable", "set_min_size", "set_minimizable", "set_position", "set_progress_bar",
       "set_resizable", "set_shadow", "set_size", "set_skip_taskbar", "set_theme", "set_title",
       "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging", "theme", "title",
       "toggle_maximize", "unmaximize", "unminimize"},
      {
          {"available_monitors", all_monitors},
          {"current_monitor", current_monitor},
          {"primary_monitor", [](CommandCall& call) { return one_monitor(call, [](const Monitor& m) { return m.primary; }); }},
          {"monitor_from_point", monitor_from_point},
          {"cursor_position", cursor_position},
          {"get_all_windows", all_labels},
          {"close", window_request("close", W::close)},
          {"hide", window_request("hide", W::hide)},
          {"minimize", window_request("minimize", W::minimize)},
          {"start_dragging", window_request("start_dragging", W::start_dragging)},
          {"internal_toggle_maximize", window_request("internal_toggle_maximize", W::toggle_maximize)},
          {"inner_position", from_snapshot("inner_position", [](const WindowSnapshot& s) { return to_json(s.inner_position); })},
          {"inner_size", from_snapshot("inner_size", [](const WindowSnapshot& s) { return to_json(s.inner_size); })},
          {"outer_position", from_snapshot("outer_position", [](const WindowSnapshot& s) { return to_json(s.outer_position); })},
          {"outer_size", from_snapshot("outer_size", [](const WindowSnapshot& s) { return to_json(s.outer_size); })},
          {"scale_factor", from_snapshot("scale_factor", [](const WindowSnapshot& s) { return Json(s.scale_factor); })},
          {"is_always_on_top", from_snapshot("is_always_on_top", [](const WindowSnapshot& s) { return Json(s.always_on_top); })},
          {"is_closable", from_snapshot("is_closable", [](const WindowSnapshot& s) { return Json(s.closable); })},
          {"is_decorated", from_snapshot("is_decorated", [](const WindowSnapshot& s) { return Json(s.decorated); })},
          {"is_enabled", from_snapshot("is_enabled", [](const WindowSnapshot& s) { return Json(s.enabled); })},
          {"is_focused", from_snapshot("is_focused", [](const WindowSnapshot& s) { return Json(s.focused); })},
          {"is_fullscreen", from_snapshot("is_fullscreen", [](const WindowSnapshot& s) { return Json(s.fullscreen); })},
          {"is_maximizable", from_snapshot("is_maximizable", [](const WindowSnapshot& s) { return Json(s.maximizable); })},
          {"is_maximized", from_snapshot("is_maximized", [](const WindowSnapshot& s) { return Json(s.maximized); })},
          {"is_minimizable", from_snapshot("is_minimizable", [](const WindowSnapshot& s) { return Json(s.minimizable); })},
          {"is_minimized", from_snapshot("is_minimized", [](const WindowSnapshot& s) { return Json(s.minimized); })},
          {"is_resizable", from_snapshot("is_resizable", [](const WindowSnapshot& s) { return Json(s.resizable); })},
          {"is_visible", from_snapshot("is_visible", [](const WindowSnapshot& s) { return Json(s.visible); })},
          {"theme", from_snapshot("theme", theme_of)},
          {"title", from_snapshot("title", [](const WindowSnapshot& s) { return Json(s.title); })},
      });
}

// Every web view answer is derived from its window: position is a default-constructed
// PhysicalPosition, and size is the window's inner size.
Service webview_service() {
  return make_service(
      "webview",
      {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
       "internal_toggle_devtools", "reparent", "set_webview_background_color", "set_webview_focus",
       "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide",
       "webview_position", "webview_show", "webview_size"},
      {
          // Every window holds one web view of its own label.
          {"get_all_webviews", all_labels},
          // The program has no developer tools: toggling them does nothing.
          {"internal_toggle_devtools", answer(nullptr)},
          // The web view fills its window's inner area.
          {"webview_position", from_snapshot("webview_position", [](const WindowSnapshot&) { return to_json(PhysicalPosition{}); })},
          {"webview_size", from_snapshot("webview_size", [](const WindowSnapshot& s) { return to_json(s.inner_size); })},
      });
}

}  // namespace quillmark::shell
