#include "quillmark/shell/window_options.hpp"

#include <string_view>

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
  const struct {
    bool asked;
    std::string_view key;
  } unsupported_keys[] = {
      {d.dataDirectory.has_value(), "dataDirectory"},
      {d.dataStoreIdentifier.has_value(), "dataStoreIdentifier"},
      {d.incognito, "incognito"},
      {d.userAgent.has_value(), "userAgent"},
      {d.proxyUrl.has_value(), "proxyUrl"},
      {d.additionalBrowserArgs.has_value(), "additionalBrowserArgs"},
      {d.parent.has_value(), "parent"},
      {d.browserExtensionsEnabled, "browserExtensionsEnabled"},
      {d.windowEffects.has_value(), "windowEffects"},
      {d.visibleOnAllWorkspaces, "visibleOnAllWorkspaces"},
      {d.contentProtected, "contentProtected"},
      {d.backgroundColor.has_value(), "backgroundColor"},
      {d.preventOverflow.has_value(), "preventOverflow"},
  };
  for (const auto& k : unsupported_keys)
    if (k.asked) return unsupported(d, k.key, "is not supported by this shell");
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
