#include "quillmark/shell/window_options.hpp"

namespace quillmark::shell {
namespace {

Failure unsupported(const WindowDefinition& d, std::string_view key, std::string_view why) {
  return failure("window " + d.label + ": `" + std::string(key) + "` " + std::string(why));
}

}  // namespace

Result<WindowOptions> window_options(const WindowDefinition& d, const std::optional<IconImage>& icon) {
  if (d.label.empty()) return failure("a window definition has no label");
  if (d.url.kind != WindowUrl::Kind::app)
    return unsupported(d, "url", "must name a page of the program; outside start addresses are not supported");
  if (!(d.width > 0) || !(d.height > 0)) return unsupported(d, "width/height", "must be positive");

  // Keys this shell cannot carry out: refused rather than silently dropped.
  if (d.dataDirectory) return unsupported(d, "dataDirectory", "is not supported: every window uses the data folder");
  if (d.dataStoreIdentifier) return unsupported(d, "dataStoreIdentifier", "is not supported");
  if (d.incognito) return unsupported(d, "incognito", "is not supported");
  if (d.userAgent) return unsupported(d, "userAgent", "is not supported");
  if (d.proxyUrl) return unsupported(d, "proxyUrl", "is not supported");
  if (d.additionalBrowserArgs) return unsupported(d, "additionalBrowserArgs", "is not supported");
  if (d.parent) return unsupported(d, "parent", "is not supported");
  if (d.browserExtensionsEnabled) return unsupported(d, "browserExtensionsEnabled", "is not supported");
  if (d.windowEffects) return unsupported(d, "windowEffects", "is not supported");
  if (d.visibleOnAllWorkspaces) return unsupported(d, "visibleOnAllWorkspaces", "is not supported");
  if (d.contentProtected) return unsupported(d, "contentProtected", "is not supported");
  if (d.backgroundColor) return unsupported(d, "backgroundColor", "is not supported");
  if (d.preventOverflow) return unsupported(d, "preventOverflow", "is not supported");
  if (!d.dragDropEnabled) return unsupported(d, "dragDropEnabled", "cannot be switched off");
  // Keys that only mean something on other platforms and change nothing
  // here: titleBarStyle, hiddenTitle, trafficLightPosition, tabbingIdentifier,
  // acceptFirstMouse, allowLinkPreview (macOS); scrollBarStyle,
  // windowClassname (Windows); disableInputAccessoryView (iOS);
  // useHttpsScheme (the application origin is always a secure context);
  // backgroundThrottling and theme (the page keeps running and follows the
  // system's theme); focusable (every window takes focus when shown).

  WindowOptions o;
  o.label = d.label;
  o.title = d.title;
  o.start_path = d.url.value;
  o.inner_width = d.width;
  o.inner_height = d.height;
  o.x = d.x;
  o.y = d.y;
  o.min_width = d.minWidth;
  o.min_height = d.minHeight;
  o.max_width = d.maxWidth;
  o.max_height = d.maxHeight;
  o.center = d.center && !(d.x && d.y);  // a fixed position wins over centring
  o.resizable = d.resizable;
  o.maximizable = d.maximizable;
  o.minimizable = d.minimizable;
  o.closable = d.closable;
  o.decorations = d.decorations;
  o.transparent = d.transparent;
  o.shadow = d.shadow;
  o.visible = d.visible;
  o.focus = d.focus;
  o.maximized = d.maximized;
  o.fullscreen = d.fullscreen;
  o.always_on_top = d.alwaysOnTop;
  o.always_on_bottom = d.alwaysOnBottom;
  o.skip_taskbar = d.skipTaskbar;
  o.javascript = !d.javascriptDisabled;
  o.zoom_hotkeys = d.zoomHotkeysEnabled;
  o.devtools = d.devtools.value_or(false);
  o.icon = icon;
  return o;
}

}  // namespace quillmark::shell
