#pragma once
// Plain values the shell core and its backends exchange: window requests and
// events, what a window and the screens look like right now, who sent a
// bridge message. No behaviour here beyond small helpers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmark::shell {

using Json = nlohmann::json;

// Sizes and positions in physical pixels, as the page API reports them.
struct PhysicalSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};
struct PhysicalPosition {
  std::int64_t x = 0;
  std::int64_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

// One screen.
struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalPosition work_area_position;
  PhysicalSize work_area_size;
  double scale_factor = 1;
  bool primary = false;
};

enum class Theme : std::uint8_t { light, dark };

// A window as it is right now. Read on the main thread only.
struct WindowSnapshot {
  std::string title;
  PhysicalPosition inner_position;
  PhysicalSize inner_size;
  PhysicalPosition outer_position;
  PhysicalSize outer_size;
  double scale_factor = 1;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool focused = false;
  bool enabled = true;
  bool decorated = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool always_on_top = false;
  std::optional<Theme> theme;
  std::optional<std::string> monitor;  // name of the screen holding the window
};

// The operations the shell carries out on a window.
enum class WindowRequest : std::uint8_t {
  show,
  hide,
  set_focus,
  minimize,
  close,            // raises a close request, exactly like the user's
  start_dragging,   // hands the window to the system's move loop
  toggle_maximize,  // restores a maximized window, maximizes any other
};

std::string_view request_name(WindowRequest request);

// An event of a window, given to the window-event handlers in order.
struct WindowEvent {
  enum class Kind : std::uint8_t { close_requested, focused, unfocused };
  Kind kind;
  // Close requests only: a handler sets this to keep the window.
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

// The page that sent a bridge message, as the backend saw it.
struct Sender {
  std::string webview_label;
  std::string window_label;
  std::string page_address;  // the page's current address, read when the message arrived
};

// The directories a page may ask for by name; the backend resolves the
// system's ones, the core adds the program's own.
enum class SystemDirectory : std::uint8_t {
  home, data, local_data, config, cache, temp, desktop, document, download, picture, video, audio, font, runtime,
  public_share, templates,
};

// What the page is told about the platform.
struct PlatformInfo {
  std::string os_name;            // "linux", "windows", "macos"
  std::string framework_version;  // the toolkit's version text
};

}  // namespace quillmark::shell
