#pragma once
// The shell's own page scripts (shell/scripts/*.js), embedded at build time.
#include <string_view>

namespace quillmark::shell::scripts {

extern const std::string_view bridge_core;        // __BRIDGE_IPC__, filled in per page
extern const std::string_view link_opener;        // page script of the "shell" plug-in
extern const std::string_view notification_shim;  // page script of the "notification" plug-in
extern const std::string_view alert_shim;         // page script of the "dialog" plug-in
extern const std::string_view drag_region;        // moving a frameless window by its marked elements

// The text in bridge_core that is replaced by the page's configuration.
inline constexpr std::string_view kBridgeConfigMarker = "__QUILLMARK_BRIDGE_CONFIG__";

}  // namespace quillmark::shell::scripts
