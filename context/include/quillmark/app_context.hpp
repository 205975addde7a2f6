#pragma once
// The application context: everything the build fixes about the program: who
// it is, its one window, how the page may use the shell, the page scripts,
// the default window icon, the interface document and the command authority.
// Built once per process by build_context and only read afterwards.
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quillmark/asset_table.hpp"
#include "quillmark/capability.hpp"

namespace quillmark {

// A version read strictly by Semantic Versioning 2.0.0.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty when none
  std::vector<std::string> build;        // build metadata identifiers; empty when none

  // Throws quillmark::Error naming the fault when `text` is not a version.
  static SemVer parse(std::string_view text);

  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// An absolute URL, read and normalised by liburiparser.
struct Url {
  std::string text;  // normalised form
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;  // "/" + segments when the URL has an authority

  // Throws quillmark::Error when `text` is not an absolute URL.
  static Url parse(std::string_view text);

  friend bool operator==(const Url&, const Url&) = default;
};

// Pixels of an icon: 4 bytes per pixel (red, green, blue, alpha), rows top
// to bottom. Refers to constant data in place.
struct IconImage {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const IconImage& a, const IconImage& b) {
    return a.width == b.width && a.height == b.height &&
           std::equal(a.rgba.begin(), a.rgba.end(), b.rgba.begin(), b.rgba.end());
  }
};

// ---- window definition -------------------------------------------------------

// The start page of a window: a page of the program (an asset path, served at
// the application origin) or an outside address.
struct WindowUrl {
  enum class Kind : std::uint8_t { app, external };
  Kind kind = Kind::app;
  std::string value;
  friend bool operator==(const WindowUrl&, const WindowUrl&) = default;
};

enum class TitleBarStyle : std::uint8_t { visible, transparent, overlay };
enum class ScrollBarStyle : std::uint8_t { default_style, fluentOverlay };
enum class Theme : std::uint8_t { light, dark };
enum class BackgroundThrottling : std::uint8_t { disabled, suspend, throttle };

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};
struct LogicalPosition {
  double x = 0;
  double y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};
struct Color {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
  friend bool operator==(const Color&, const Color&) = default;
};
// On or off, or a margin kept free at the screen's edges.
using PreventOverflow = std::variant<bool, LogicalSize>;
struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<Color> color;
  friend bool operator==(const WindowEffects&, const WindowEffects&) = default;
};

// One window as the shell's window creation reads it. The member names are
// the keys, in declared order. Sizes and positions are logical pixels; an
// empty optional means the setting is absent, not zero.
struct WindowDefinition {
  // keys that carry a value
  std::string label;
  bool create = true;
  WindowUrl url;
  bool dragDropEnabled = true;
  bool center = false;
  double width = 800;
  double height = 600;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool visible = true;
  bool decorations = true;
  TitleBarStyle titleBarStyle = TitleBarStyle::visible;
  bool shadow = true;
  bool allowLinkPreview = true;
  std::optional<std::string> dataDirectory;
  ScrollBarStyle scrollBarStyle = ScrollBarStyle::default_style;
  // boolean keys
  bool fullscreen = false;
  bool maximized = false;
  bool alwaysOnBottom = false;
  bool alwaysOnTop = false;
  bool visibleOnAllWorkspaces = false;
  bool contentProtected = false;
  bool skipTaskbar = false;
  bool hiddenTitle = false;
  bool acceptFirstMouse = false;
  bool incognito = false;
  bool zoomHotkeysEnabled = false;
  bool browserExtensionsEnabled = false;
  bool useHttpsScheme = false;
  bool javascriptDisabled = false;
  bool disableInputAccessoryView = false;
  // optional keys
  std::optional<std::string> userAgent;
  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> minWidth;
  std::optional<double> minHeight;
  std::optional<double> maxWidth;
  std::optional<double> maxHeight;
  std::optional<PreventOverflow> preventOverflow;
  std::optional<std::string> windowClassname;
  std::optional<Theme> theme;
  std::optional<LogicalPosition> trafficLightPosition;
  std::optional<std::string> tabbingIdentifier;
  std::optional<std::string> additionalBrowserArgs;
  std::optional<WindowEffects> windowEffects;
  std::optional<std::string> parent;
  std::optional<Url> proxyUrl;
  std::optional<bool> devtools;
  std::optional<Color> backgroundColor;
  std::optional<BackgroundThrottling> backgroundThrottling;
  std::optional<std::array<std::uint8_t, 16>> dataStoreIdentifier;

  friend bool operator==(const WindowDefinition&, const WindowDefinition&) = default;
};

// ---- settings ------------------------------------------------------------------

// How the page may use the shell.
struct SecuritySettings {
  enum class BridgePattern : std::uint8_t { direct, isolated };
  std::optional<std::string> csp;      // content-security policy of the page
  std::optional<std::string> dev_csp;  // the same for development
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;            // local files under the "asset" scheme
  std::vector<std::string> asset_protocol_scope;  // paths it may serve
  BridgePattern pattern = BridgePattern::direct;
  std::vector<std::string> capabilities;  // named capabilities; empty: the grant is the whole grant

  friend bool operator==(const SecuritySettings&, const SecuritySettings&) = default;
};

struct AppSettings {
  std::vector<WindowDefinition> windows;
  SecuritySettings security;
  std::optional<std::string> tray_icon;  // a configured notification-area icon
  bool with_global_api = false;          // put the global API scripts into every page

  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

struct BuildSettings {
  std::optional<Url> dev_url;  // address of a development server
  std::string frontend_dist;   // folder the asset table was made from

  friend bool operator==(const BuildSettings&, const BuildSettings&) = default;
};

struct PackageSettings {
  std::vector<std::string> icons;

  friend bool operator==(const PackageSettings&, const PackageSettings&) = default;
};

struct Settings {
  std::string product_name;
  std::string version;
  std::string identifier;
  AppSettings app;
  BuildSettings build;
  PackageSettings bundle;
  std::map<std::string, std::string, std::less<>> plugins;  // plug-in name -> settings as JSON text

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The rest of the program's identity.
struct PackageInfo {
  std::string name;
  SemVer version;
  std::string maker;
  std::string description;
  std::string build_package_name;

  friend bool operator==(const PackageInfo&, const PackageInfo&) = default;
};

struct AppContext {
  Settings settings;
  PackageInfo package;
  CommandAuthority authority;
  std::optional<IconImage> app_icon;
  std::optional<IconImage> default_window_icon;
  std::optional<IconImage> tray_icon;
  AssetTable assets;
  // Page scripts put into every page when with_global_api is on, in order:
  // the global API script first, then the plug-ins' API scripts.
  std::span<const std::string_view> global_scripts;

  friend bool operator==(const AppContext& a, const AppContext& b);
};

// Builds the program's context around its asset table. The only producer of
// an AppContext. Throws quillmark::Error when a constant fails to read (which
// a correct build never does).
AppContext build_context(AssetTable assets);

// The job handed to the context-creation thread: holds the asset table moved
// into it and builds the context from it.
class MakeContext {
 public:
  explicit MakeContext(AssetTable assets) : assets_(std::move(assets)) {}
  AppContext operator()() { return build_context(std::move(assets_)); }

 private:
  AssetTable assets_;
};

inline MakeContext make_context(AssetTable assets) { return MakeContext(std::move(assets)); }

}  // namespace quillmark
