// The builder of the application context. Every value here is a constant of
// the program; the icon and the capability come from the build step
// (generated_context.hpp), the page scripts too (quillmark/page_scripts.hpp).
#include "generated_context.hpp"
#include "quillmark/app_context.hpp"
#include "quillmark/page_scripts.hpp"

namespace quillmark {
namespace {

constexpr std::string_view kProductName = "Tellora";
constexpr std::string_view kVersion = "1.0.1";
constexpr std::string_view kIdentifier = "com.norvane.tellora";
constexpr std::string_view kMaker = "Norvane";
constexpr std::string_view kTitle = "Tellora Quillmark";
constexpr std::string_view kMainWindow = "main";
constexpr std::string_view kDevUrl = "http://localhost:1420/";
constexpr std::string_view kFrontendDist = "../frontend";
constexpr std::array<std::string_view, 5> kPackageIcons = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico",
};

// A frameless, transparent window with a shadow and a fixed inner size,
// centred, minimizable but not resizable, created hidden (the set-up step
// decides whether to show it).
WindowDefinition main_window() {
  WindowDefinition w;
  w.label = std::string(kMainWindow);
  w.create = true;
  w.url = {WindowUrl::Kind::app, "index.html"};
  w.dragDropEnabled = true;
  w.center = true;
  w.width = 1020;
  w.height = 750;
  w.resizable = false;
  w.maximizable = true;
  w.minimizable = true;
  w.closable = true;
  w.title = std::string(kTitle);
  w.focus = true;
  w.focusable = true;
  w.transparent = true;
  w.visible = false;
  w.decorations = false;
  w.titleBarStyle = TitleBarStyle::visible;
  w.shadow = true;
  w.allowLinkPreview = true;
  w.dataDirectory = std::nullopt;
  w.scrollBarStyle = ScrollBarStyle::default_style;
  // Every boolean key below keeps false and every optional key stays absent.
  return w;
}

}  // namespace

AppContext build_context(AssetTable assets) {
  // 1. identity texts
  std::string product_name(kProductName);
  std::string version(kVersion);
  std::string identifier(kIdentifier);

  // 2. the window "main"
  WindowDefinition window = main_window();

  // 3. the development address
  Url dev_url = Url::parse(kDevUrl);

  // 4. front-end folder and packaging icons
  std::string frontend_dist(kFrontendDist);
  std::vector<std::string> icons(kPackageIcons.begin(), kPackageIcons.end());

  // 5./6. the settings; everything not named keeps its default
  Settings settings;
  settings.product_name = std::move(product_name);
  settings.version = std::move(version);
  settings.identifier = std::move(identifier);
  settings.app.windows.push_back(std::move(window));
  settings.app.security = SecuritySettings{};
  settings.app.tray_icon = std::nullopt;
  settings.app.with_global_api = true;
  settings.build.dev_url = std::move(dev_url);
  settings.build.frontend_dist = std::move(frontend_dist);
  settings.bundle.icons = std::move(icons);

  // 7. the asset table is held by the context (assembled below)

  // 8. package details
  PackageInfo package;
  package.name = std::string(kProductName);
  package.version = SemVer::parse(kVersion);
  package.maker = std::string(kMaker);
  package.description = std::string(kTitle);
  package.build_package_name = std::string(kProductName);

  // 9. the capability grant, every entry with its own compiled patterns
  CommandAuthority authority{make_grant(generated::grant_rows, generated::scoped_services)};

  // 10. assemble
  return AppContext{
      .settings = std::move(settings),
      .package = std::move(package),
      .authority = std::move(authority),
      .app_icon = std::nullopt,
      .default_window_icon =
          IconImage{generated::window_icon_rgba, generated::kWindowIconSize, generated::kWindowIconSize},
      .tray_icon = std::nullopt,
      .assets = std::move(assets),
      .global_scripts = page_scripts::global_api_scripts,
  };
}

}  // namespace quillmark
