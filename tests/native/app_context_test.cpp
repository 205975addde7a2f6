// The application context: its values, the builder, the context-creation
// thread, and the readers it relies on (versions, URLs).
#include "quillmark/app_context.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <fstream>
#include <iterator>
#include <algorithm>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "quillmark/context_thread.hpp"
#include "quillmark/error.hpp"
#include "quillmark/page_scripts.hpp"

namespace {

using namespace quillmark;

// Built once on first use, as a function-local static, and shared read-only by every test here;
// the tests that build their own contexts compare against it.
const AppContext& context() {
  static const AppContext built = build_context(embedded_asset_table());
  return built;
}

// Reads a file under the source tree as raw bytes; a file that cannot be opened records a
// non-fatal failure and yields an empty vector, so later size checks fail instead of reading past
// the end.
std::vector<unsigned char> read_source_file(const std::string& relative) {
  std::ifstream in(std::string(QUILLMARK_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in) << relative;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Pins the identity, security and build settings the context is built with; a changed value shows
// up here as a single failed expectation naming the field.
TEST(AppContext, IdentityAndSettings) {
  const Settings& s = context().settings;
  EXPECT_EQ(s.product_name, "Tellora");
  EXPECT_EQ(s.version, "1.0.1");
  EXPECT_EQ(s.identifier, "com.norvane.tellora");

  const PackageInfo& p = context().package;
  EXPECT_EQ(p.name, "Tellora");
  // The version is also kept parsed: 1.0.1 with empty pre-release and build lists, and both the
  // text and the parsed form are checked.
  EXPECT_EQ(p.version, (SemVer{1, 0, 1, {}, {}}));
  EXPECT_EQ(p.maker, "Norvane");
  EXPECT_EQ(p.description, "Tellora Quillmark");
  EXPECT_EQ(p.build_package_name, "Tellora");

  ASSERT_EQ(s.app.windows.size(), 1u);
  // The settings carry no tray icon; the tray icon the program shows is set up at run time from
  // the default window icon instead.
  EXPECT_FALSE(s.app.tray_icon.has_value());
  EXPECT_TRUE(s.app.with_global_api);

  const SecuritySettings& sec = s.app.security;
  EXPECT_FALSE(sec.csp.has_value());
  EXPECT_FALSE(sec.dev_csp.has_value());
  EXPECT_FALSE(sec.freeze_prototype);
  EXPECT_FALSE(sec.asset_protocol_enabled);
  EXPECT_TRUE(sec.asset_protocol_scope.empty());
  EXPECT_EQ(sec.pattern, SecuritySettings::BridgePattern::direct);
  EXPECT_TRUE(sec.capabilities.empty());

  // The development URL is stored parsed, so its parts are checked one by one rather than as text.
  ASSERT_TRUE(s.build.dev_url.has_value());
  EXPECT_EQ(s.build.dev_url->scheme, "http");
  EXPECT_EQ(s.build.dev_url->host, "localhost");
  EXPECT_EQ(s.build.dev_url->port, std::optional<std::uint16_t>(1420));
  EXPECT_EQ(s.build.dev_url->path, "/");
  EXPECT_EQ(s.build.frontend_dist, "../frontend");
  EXPECT_EQ(s.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                      "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_TRUE(s.plugins.empty());

  // No application or tray icon image is built, while the default window icon is (checked below);
  // the index page must be among the assets.
  EXPECT_FALSE(context().app_icon.has_value());
  EXPECT_FALSE(context().tray_icon.has_value());
  EXPECT_NE(context().assets.find("/index.html"), nullptr);
}

TEST(AppContext, MainWindowDefinition) {
  // Binding every member by position pins the 57 keys and their order.
  const auto& [label, create, url, dragDropEnabled, center, width, height, resizable, maximizable, minimizable,
               closable, title, focus, focusable, transparent, visible, decorations, titleBarStyle, shadow,
               allowLinkPreview, dataDirectory, scrollBarStyle,
               // false booleans
               fullscreen, maximized, alwaysOnBottom, alwaysOnTop, visibleOnAllWorkspaces, contentProtected,
               skipTaskbar, hiddenTitle, acceptFirstMouse, incognito, zoomHotkeysEnabled, browserExtensionsEnabled,
               useHttpsScheme, javascriptDisabled, disableInputAccessoryView,
               // absent
               userAgent, x, y, minWidth, minHeight, maxWidth, maxHeight, preventOverflow, windowClassname, theme,
               trafficLightPosition, tabbingIdentifier, additionalBrowserArgs, windowEffects, parent, proxyUrl,
               devtools, backgroundColor, backgroundThrottling, dataStoreIdentifier] =
      context().settings.app.windows.at(0);

  // Each bound name refers to whichever member sits at that position, so the checks below only
  // hold if the definition's member order matches this list.
  EXPECT_EQ(label, "main");
  EXPECT_TRUE(create);
  EXPECT_EQ(url.kind, WindowUrl::Kind::app);
  EXPECT_EQ(url.value, "index.html");
  EXPECT_TRUE(dragDropEnabled);
  EXPECT_TRUE(center);
  // Exact floating-point equality is sound here because the values are whole numbers, which a
  // double holds exactly.
  EXPECT_EQ(width, 1020.0);
  EXPECT_EQ(height, 750.0);
  EXPECT_FALSE(resizable);
  EXPECT_TRUE(maximizable);
  EXPECT_TRUE(minimizable);
  EXPECT_TRUE(closable);
  EXPECT_EQ(title, "Tellora Quillmark");
  EXPECT_TRUE(focus);
  EXPECT_TRUE(focusable);
  EXPECT_TRUE(transparent);
  // The window starts hidden and undecorated: the set-up step shows it itself unless the start is
  // minimized, and a close request only hides it.
  EXPECT_FALSE(visible);
  EXPECT_FALSE(decorations);
  EXPECT_EQ(titleBarStyle, TitleBarStyle::visible);
  EXPECT_TRUE(shadow);
  EXPECT_TRUE(allowLinkPreview);
  EXPECT_FALSE(dataDirectory.has_value());
  EXPECT_EQ(scrollBarStyle, ScrollBarStyle::default_style);

  // The loop works on copies of the booleans, so a failure names no member; the failing one is
  // found from its place in the list.
  for (bool flag : {fullscreen, maximized, alwaysOnBottom, alwaysOnTop, visibleOnAllWorkspaces, contentProtected,
                    skipTaskbar, hiddenTitle, acceptFirstMouse, incognito, zoomHotkeysEnabled, browserExtensionsEnabled,
                    useHttpsScheme, javascriptDisabled, disableInputAccessoryView})
    EXPECT_FALSE(flag);

  // Absent, not zero.
  for (bool present : {userAgent.has_value(),
                       x.has_value(),
                       y.has_value(),
                       minWidth.has_value(),
                       minHeight.has_value(),
                       maxWidth.has_value(),
                       maxHeight.has_value(),
                       preventOverflow.has_value(),
                       windowClassname.has_value(),
                       theme.has_value(),
                       trafficLightPosition.has_value(),
                       tabbingIdentifier.has_value(),
                       additionalBrowserArgs.has_value(),
                       windowEffects.has_value(),
                       parent.has_value(),
                       proxyUrl.has_value(),
                       devtools.has_value(),
                       backgroundColor.has_value(),
                       backgroundThrottling.has_value(),
                       dataStoreIdentifier.has_value()})
    EXPECT_FALSE(present);
}

// The icon must be exactly 32 by 32 RGBA at 4 bytes a pixel: 32 × 32 × 4 = 4096 bytes.
TEST(AppContext, DefaultWindowIconIsTheOpaque32x32ImageOfTheIconFile) {
  ASSERT_TRUE(context().default_window_icon.has_value());
  const IconImage& icon = *context().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Alpha is every fourth byte starting at index 3; pixel k's alpha is at 4k + 3, so index 4095 is
  // the alpha of the last pixel, number 1023.
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 255) << "alpha of pixel " << i / 4;

  // The icon file's first image is a bottom-up BGRA bitmap after a 40-byte header.
  const std::vector<unsigned char> ico = read_source_file("icons/icon.ico");
  // 22 bytes cover the 6-byte file header and the first 16-byte directory entry, which hold the
  // width and height at bytes 6 and 7 and the image offset at bytes 18 to 21.
  ASSERT_GE(ico.size(), 22u);
  ASSERT_EQ(ico[6], 32);
  ASSERT_EQ(ico[7], 32);
  // Little-endian: bytes 0x16 0 0 0 at 18 to 21 would give offset 22. The last byte is widened to
  // size_t before its shift by 24.
  const std::size_t offset = ico[18] | (ico[19] << 8) | (ico[20] << 16) | (std::size_t{ico[21]} << 24);
  // The pixel data starts after the bitmap's 40-byte header and holds 32 rows of 128 bytes each.
  ASSERT_GE(ico.size(), offset + 40 + 4096);
  for (std::size_t y = 0; y < 32; ++y) {
    for (std::size_t x = 0; x < 32; ++x) {
      // Rows are stored bottom-up, so image row y is stored row 31 − y: row 0 starts at offset +
      // 40 + 31 × 128 = offset + 3968. Within a pixel, blue and red swap places between the two
      // layouts.
      const unsigned char* bgra = &ico[offset + 40 + (31 - y) * 128 + x * 4];
      const std::uint8_t* rgba = &icon.rgba[y * 128 + x * 4];
      ASSERT_EQ((std::array<int, 4>{rgba[0], rgba[1], rgba[2], rgba[3]}),
                (std::array<int, 4>{bgra[2], bgra[1], bgra[0], bgra[3]}))
          << "pixel (" << x << ", " << y << ")";
    }
  }
}

// One line of the build's list of page scripts (cmake/page_scripts.cmake).
struct ListedScript {
  std::string name;
  std::string kind;
  std::string file;
};

// Finds the line that opens set(QUILLMARK_PAGE_SCRIPTS, then reads each following line, with
// anything after a '#' dropped, as name, kind and file separated by spaces, until the first line
// holding ')'. Lines with fewer than three fields, such as blank ones, are skipped, and anything
// after the opening on its own line is ignored.
std::vector<ListedScript> listed_page_scripts() {
  const std::vector<unsigned char> bytes = read_source_file("cmake/page_scripts.cmake");
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::vector<ListedScript> scripts;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    // find gives npos when there is no '#', and substr(0, npos) keeps the whole line.
    line = line.substr(0, line.find('#'));
    if (!inside) {
      inside = line.starts_with("set(QUILLMARK_PAGE_SCRIPTS");
      continue;
    }
    // The closing parenthesis ends the list even if the same line names a script, so it has to
    // stand on a line of its own.
    if (line.find(')') != std::string::npos) break;
    ListedScript s;
    // The stream turns false when a field is missing, so partial lines are never pushed.
    if (std::istringstream(line) >> s.name >> s.kind >> s.file) scripts.push_back(s);
  }
  return scripts;
}

// Each generated script must match its listed file byte for byte, by position and with the same
// name, and only scripts of kind global are marked as part of the global API.
TEST(AppContext, PageScriptsAreTheListedFilesInTheirOrder) {
  const std::vector<ListedScript> listed = listed_page_scripts();
  ASSERT_FALSE(listed.empty());
  // Same count first, so the per-position loop below cannot index past the generated list.
  ASSERT_EQ(page_scripts::in_order.size(), listed.size());
  std::vector<std::string_view> global;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(listed[i].file);
    const std::vector<unsigned char> text = read_source_file(listed[i].file);
    EXPECT_EQ(page_scripts::in_order[i].name, listed[i].name);
    EXPECT_EQ(page_scripts::in_order[i].text, std::string(text.begin(), text.end()));
    EXPECT_EQ(page_scripts::in_order[i].global_api, listed[i].kind == "global");
    if (listed[i].kind == "global") global.push_back(page_scripts::in_order[i].text);
  }
  // The context carries the global API scripts in their order, the global API
  // script itself first: the plug-ins' scripts need what it defines.
  EXPECT_TRUE(std::ranges::equal(context().global_scripts, global));
  ASSERT_FALSE(global.empty());
  // Compares addresses, not text: the context's first global script must be the very storage of
  // page_scripts::global_api, not a copy with the same content.
  EXPECT_EQ(global.front().data(), page_scripts::global_api.data());
}

// Builds two contexts independently and checks which parts point at the same embedded data and
// which are allocated for each build.
TEST(AppContext, TwoBuildsAreEqualAndShareTheirConstantData) {
  const AppContext a = build_context(embedded_asset_table());
  const AppContext b = build_context(embedded_asset_table());
  EXPECT_TRUE(a == b);
  // Constant data is referred to in place, not copied.
  EXPECT_EQ(a.default_window_icon->rgba.data(), b.default_window_icon->rgba.data());
  EXPECT_EQ(a.global_scripts[0].data(), b.global_scripts[0].data());
  // The owned parts are built afresh.
  EXPECT_NE(&a.authority.grant.allowed.begin()->second.front(), &b.authority.grant.allowed.begin()->second.front());

  // Equality looks at every part.
  AppContext c = b;
  // Zero where the definition has no minimum: equality must tell an absent value from a present
  // zero.
  c.settings.app.windows[0].minWidth = 0.0;
  EXPECT_FALSE(a == c);
  c = b;
  // Adds a permission reusing an existing value, so only the permission list differs.
  c.authority.grant.allowed.add("plugin:window|minimize", c.authority.grant.allowed.begin()->second.front());
  EXPECT_FALSE(a == c);
  c = b;
  // Keeps only the first six global scripts; the contexts must then differ, which also needs the
  // full list to be longer than six.
  c.global_scripts = c.global_scripts.first(6);
  EXPECT_FALSE(a == c);
  c = b;
  // Drops the last asset entry, so only the asset list differs.
  c.assets.entries = c.assets.entries.first(c.assets.entries.size() - 1);
  EXPECT_FALSE(a == c);
}

// Strict parsing: all three numbers are required, with no leading zeros in them or in numeric
// pre-release parts, no 'v' prefix, no spaces and no empty identifiers; build metadata may keep
// leading zeros, as '007' and '0001' show.
TEST(SemVer, ReadsStrictSemanticVersions) {
  EXPECT_EQ(SemVer::parse("1.0.1"), (SemVer{1, 0, 1, {}, {}}));
  EXPECT_EQ(SemVer::parse("0.0.0"), (SemVer{0, 0, 0, {}, {}}));
  EXPECT_EQ(SemVer::parse("10.20.30-rc.1.x-y+build.007.z"),
            (SemVer{10, 20, 30, {"rc", "1", "x-y"}, {"build", "007", "z"}}));
  EXPECT_EQ(SemVer::parse("1.0.0+0001"), (SemVer{1, 0, 0, {}, {"0001"}}));
  // The largest uint64_t value, 2^64 − 1, is accepted; one more, 18446744073709551616 in the list
  // below, must throw rather than wrap to 0.
  EXPECT_EQ(SemVer::parse("18446744073709551615.0.0").major, 18446744073709551615u);

  for (const char* bad : {"",           "1",        "1.0",       "1.0.1.2",   "01.0.0", "1.00.0",
                          "1.0.01",     "v1.0.0",   " 1.0.0",    "1.0.0 ",    "1.0.0-", "1.0.0+",
                          "1.0.0-a..b", "1.0.0-01", "1.0.0-a_b", "1.0.0+a+b", "1.-1.0", "18446744073709551616.0.0",
                          "1..0",       "1.0.x"}) {
    SCOPED_TRACE(bad);
    // EXPECT_THROW checks the type: only quillmark::Error counts, so a different exception or none
    // fails.
    EXPECT_THROW(SemVer::parse(bad), Error);
  }
}

// Parsing lowercases scheme and host, resolves dot segments (/a/./b/../c becomes /a/c) and keeps
// query and fragment out of path; port 99999 is refused, being above 65535, the largest 16-bit
// value.
TEST(Url, ReadsAbsoluteUrls) {
  const Url dev = Url::parse("http://localhost:1420/");
  // For an input already in normal form, text is the input unchanged.
  EXPECT_EQ(dev.text, "http://localhost:1420/");
  const Url odd = Url::parse("HTTP://Example.COM/a/./b/../c?q#f");
  EXPECT_EQ(odd.scheme, "http");
  EXPECT_EQ(odd.host, "example.com");
  EXPECT_FALSE(odd.port.has_value());
  EXPECT_EQ(odd.path, "/a/c");

  for (const char* bad : {"", "not a url", "/relative/path", "http://host:99999/", "http://exa mple.com/"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(Url::parse(bad), Error);
  }
}

// ---- the context-creation thread ---------------------------------------------------

TEST(ContextThread, BuildsTheContextOnAThreadWithAn8MiBStack) {
  // Records the stack size and thread name seen from inside the job, then runs the real context
  // job there so the outcome can be compared too.
  std::size_t stack = 0;
  std::string name;
  ContextOutcome outcome =
      create_context_on_thread([&stack, &name, job = make_context(embedded_asset_table())]() mutable {
        pthread_attr_t attr;
        // pthread_getattr_np and pthread_getname_np are glibc extensions; if the attribute query
        // fails, stack stays 0 and the size check below fails.
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
          pthread_attr_getstacksize(&attr, &stack);
          pthread_attr_destroy(&attr);
        }
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name = buffer;
        return job();
      });
  EXPECT_EQ(stack, std::size_t{8} * 1024 * 1024);
  // Linux thread names hold at most 15 characters plus the terminator, so the expected name is cut
  // to 15.
  EXPECT_EQ(name, std::string(kContextThreadName.substr(0, 15)));
  ASSERT_TRUE(std::holds_alternative<AppContext>(outcome));
  // The context built on the thread equals the one built on the test's own thread.
  EXPECT_TRUE(std::get<AppContext>(outcome) == context());
}

TEST(ContextThread, AFailingBuilderReachesTheResultAsAFailure) {
  // The builder's exception comes back as the exception_ptr alternative, with its message intact.
  ContextOutcome failed = create_context_on_thread([]() -> AppContext { throw Error("window pattern broken"); });
  ASSERT_TRUE(std::holds_alternative<std::exception_ptr>(failed));
  try {
    std::rethrow_exception(std::get<std::exception_ptr>(failed));
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "window pattern broken");
  }

  // Anything thrown is caught at the thread's edge.
  ContextOutcome odd = create_context_on_thread([]() -> AppContext { throw 42; });
  ASSERT_TRUE(std::holds_alternative<std::exception_ptr>(odd));
}

// The slot starts with an earlier failure; running the body must overwrite it with the new
// context, and the thread's shared_ptr copy must be gone once it is joined, leaving the test's
// reference as the only one.
TEST(ContextThread, TheThreadReplacesTheSlotAndLetsGoOfIt) {
  auto slot = std::make_shared<ContextResultSlot>();
  slot->outcome.emplace(std::in_place_index<1>, std::make_exception_ptr(Error("earlier")));
  {
    // The lambda owns a copy of the shared_ptr and moves it into the body, which lets go of it
    // when done.
    StackThread thread(kContextThreadStackBytes, kContextThreadName, [shared = slot]() mutable {
      context_thread_body(make_context(embedded_asset_table()), std::move(shared));
    });
    thread.join();
    EXPECT_EQ(slot.use_count(), 1);
  }
  ASSERT_TRUE(slot->outcome.has_value());
  EXPECT_TRUE(std::holds_alternative<AppContext>(*slot->outcome));
}

TEST(StackThread, ReportsAThreadThatCannotBeStarted) {
  // No system gives a thread a stack of a petabyte.
  try {
    // 2^50 bytes is 2^30 MiB, that is 1073741824 MiB, the figure the error message must report.
    StackThread thread(std::size_t{1} << 50, "too big", [] {});
    FAIL() << "the thread started";
  } catch (const Error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("unable to create thread with 1073741824MiB stack: ")) << e.what();
  }
}

}  // namespace
