#pragma once
// Plain values of the desktop services the backend offers beside windows:
// images, menus and their items, notification-area icons, their events, and
// desktop notifications. No behaviour here beyond small helpers.
//
// A menu, a menu item or a notification-area icon exists in the backend as a
// native object named by a NativeId. Ids are never reused within a process;
// 0 names nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmark/shell/result.hpp"
#include "quillmark/shell/types.hpp"

namespace quillmark::shell {

// Pixels owned by the shell: 4 bytes per pixel (red, green, blue, alpha),
// rows top to bottom.
struct Image {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Image&, const Image&) = default;
};

// The image, or why it is no image: both sides at least 1 and at most
// 4096 pixels, exactly 4 bytes per pixel.
Result<Image> checked_image(std::vector<std::uint8_t> rgba, std::uint64_t width, std::uint64_t height);

using NativeId = std::uint64_t;

struct MenuItemSpec {
  enum class Kind : std::uint8_t { normal, check, separator, submenu };
  Kind kind = Kind::normal;
  std::string text;
  bool enabled = true;
  bool checked = false;             // check items only
  std::string accelerator;          // e.g. "Ctrl+Q"; empty: none
  std::optional<Image> icon;
  std::optional<NativeId> submenu;  // submenu items: the menu they open
  friend bool operator==(const MenuItemSpec&, const MenuItemSpec&) = default;
};

// A notification-area icon.
struct TraySpec {
  Image icon;
  std::string tooltip;
  std::optional<NativeId> menu;
  // The menu opens on the right button, and also on the left one when set.
  bool menu_on_left_click = true;
  bool visible = true;
  friend bool operator==(const TraySpec&, const TraySpec&) = default;
};

// An event of a notification-area icon, as the platform reports it. A press
// and a release of a button are two click events.
struct TrayEvent {
  enum class Kind : std::uint8_t { click, double_click, enter, move, leave };
  enum class Button : std::uint8_t { left, right, middle };
  enum class ButtonState : std::uint8_t { down, up };
  Kind kind = Kind::click;
  Button button = Button::left;          // clicks and double clicks
  ButtonState state = ButtonState::up;   // clicks
  PhysicalPosition position;             // of the pointer
};

// The event as the page's listeners get it, e.g. {"type":"Click",
// "id":"tray-1","button":"Left","buttonState":"Up","position":{"x":1,"y":2}}.
Json tray_event_json(std::string_view tray_id, const TrayEvent& event);

// One desktop notification, filed under `app_identity`.
struct DesktopNotification {
  std::string app_identity;
  std::string title;
  std::string body;
};

}  // namespace quillmark::shell
