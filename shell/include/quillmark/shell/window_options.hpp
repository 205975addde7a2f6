#pragma once
// The narrow view of a window that the shell core and its backends work
// with, made from the context's WindowDefinition in one place.
//
// window_options() honours every key the shell can carry out, ignores the
// keys that only mean something on another platform (listed in the source),
// and refuses a definition that asks for something this shell cannot do
// (an outside start address, an own data folder, a proxy, ...) with an error
// naming the window and the key, instead of silently doing something else.
#include <optional>
#include <string>

#include "quillmark/app_context.hpp"
#include "quillmark/shell/result.hpp"

namespace quillmark::shell {

struct WindowOptions {
  std::string label;
  std::string title;
  std::string start_path;  // asset path served at the application origin, e.g. "index.html"
  double inner_width = 800;  // logical pixels
  double inner_height = 600;
  std::optional<double> x;  // logical; absent: the shell chooses (or centres)
  std::optional<double> y;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool visible = true;
  bool focus = true;
  bool maximized = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool javascript = true;
  bool zoom_hotkeys = false;  // Ctrl+wheel and the zoom keys change the page's zoom
  bool devtools = false;      // developer tools may be opened
  std::optional<IconImage> icon;

  friend bool operator==(const WindowOptions&, const WindowOptions&) = default;
};

// The options for `definition`, with `icon` as the window's icon.
Result<WindowOptions> window_options(const WindowDefinition& definition, const std::optional<IconImage>& icon);

}  // namespace quillmark::shell
