// The invoke key (Z85) and the bridge's message forms: pure functions.
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "quillmark/app_context.hpp"
#include "quillmark/shell/bridge.hpp"
#include "quillmark/shell/invoke.hpp"
#include "quillmark/shell/invoke_key.hpp"
#include "quillmark/shell/window_options.hpp"

namespace {

using namespace quillmark;
using namespace quillmark::shell;

// Runs one vector in both directions. The eight bytes form two groups of four, and each group
// becomes five characters, giving ten. Decoding those ten characters must give back exactly the
// same eight bytes.
TEST(Z85, EncodesTheReferenceVectorBothWays) {
  // The ZeroMQ specification's example.
  const std::array<std::uint8_t, 8> bytes{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(bytes), "HelloWorld");
  auto decoded = z85_decode("HelloWorld");
  // The result is optional-like, so it must hold a value before the next line dereferences it.
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// Neither function throws on bad input. Each signals refusal through a result that tests false, so
// both are checked with EXPECT_FALSE.
TEST(Z85, RefusesWhatIsNotZ85) {
  const std::array<std::uint8_t, 3> three{1, 2, 3};
  // Z85 works only on whole groups of four bytes, so three bytes have no encoding.
  EXPECT_FALSE(z85_encode(three));
  for (std::string_view text : {"Hell", "Hello World", "Hello\"orld", "%%%%%"})  // length, blank, outside, > 2^32
    EXPECT_FALSE(z85_decode(text)) << text;
}

// Sixteen bytes make four Z85 groups of four bytes, each written as five characters, so a key is 4
// × 5 = 20 characters.
TEST(InvokeKey, IsTwentyZ85CharactersOfSixteenRandomBytes) {
  // Collects every drawn key, so that a repeated draw would leave fewer than four entries.
  std::set<std::string> keys;
  for (int i = 0; i < 4; ++i) {
    const std::string key = draw_invoke_key();
    EXPECT_EQ(key.size(), kInvokeKeyLength);
    // find_first_not_of returns npos only when every character of the key belongs to the Z85
    // alphabet.
    EXPECT_EQ(key.find_first_not_of(kZ85Alphabet), std::string::npos) << key;
    // Having only alphabet characters is not enough. The key must also decode as Z85 and give back
    // exactly the stated number of bytes.
    auto bytes = z85_decode(key);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), kInvokeKeyBytes);
    keys.insert(key);
  }
  // Four draws must give four distinct keys.
  EXPECT_EQ(keys.size(), 4u) << "every start draws its own key";
}

// Only a full, exact match counts. The rejected texts differ in the case of the last character,
// are one shorter or one longer, or are empty. A comparison by prefix, or one that ignores case,
// would accept some of them.
TEST(InvokeKey, ComparesWholeKeys) {
  // The comparison is by text, so this key need not come from draw_invoke_key.
  const std::string key = "0123456789abcdefghij";
  EXPECT_TRUE(same_invoke_key(key, key));
  for (std::string_view other : {"0123456789abcdefghiJ", "0123456789abcdefghi", "0123456789abcdefghijk", ""})
    EXPECT_FALSE(same_invoke_key(other, key)) << other;
}

// Parsing fails only on the four last messages: a missing id, an id that is not a string, a JSON
// array instead of an object, and text that is not complete JSON. A key or cmd that is not a
// string does not fail the parse; it comes out empty. For example, a:3 gives no key for 7 and no
// command for ["x"]. A missing or null args becomes an empty object, while an array is kept as it
// is.
TEST(BridgeMessage, ReadsRequests) {
  // In each case, ok says whether parsing succeeds. The key, cmd and args fields are only checked
  // when it does.
  struct Case {
    std::string_view message;
    bool ok;
    std::optional<std::string> key;
    std::optional<std::string> cmd;
    Json args;
  };
  const Case cases[] = {
      {R"({"id":"a:1","key":"K","cmd":"plugin:window|hide","args":{"label":"main"}})", true, "K",
       "plugin:window|hide", {{"label", "main"}}},
      {R"({"id":"a:2","cmd":"plugin:app|name"})", true, std::nullopt, "plugin:app|name", Json::object()},
      {R"({"id":"a:3","key":7,"cmd":["x"],"args":null})", true, std::nullopt, std::nullopt, Json::object()},
      {R"({"id":"a:4","key":"K","cmd":"c","args":[1]})", true, "K", "c", Json::array({1})},
      {R"({"key":"K","cmd":"c"})", false, {}, {}, {}},
      {R"({"id":5})", false, {}, {}, {}},
      {R"(["id"])", false, {}, {}, {}},
      {R"({"id":"x")", false, {}, {}, {}},
  };
  for (const Case& c : cases) {
    auto parsed = parse_request(c.message);
    // ASSERT stops at the first case that parses the wrong way. A failed parse has no value whose
    // fields could be read.
    ASSERT_EQ(parsed.ok(), c.ok) << c.message;
    if (!c.ok) continue;
    EXPECT_EQ(parsed.value().invoke_key, c.key) << c.message;
    EXPECT_EQ(parsed.value().command, c.cmd) << c.message;
    EXPECT_EQ(parsed.value().args, c.args) << c.message;
  }
}

// Both formatters return JSON text. Each one is parsed back before comparing, so key order and
// spacing do not affect the result.
TEST(BridgeMessage, FormatsAnswersAndCallbacks) {
  // A successful result puts its Json into "value" next to "ok": true.
  EXPECT_EQ(Json::parse(format_answer("p:1", Result<Json>(Json{{"width", 1020}}))),
            (Json{{"id", "p:1"}, {"ok", true}, {"value", {{"width", 1020}}}}));
  // A failure puts its message into "error" next to "ok": false, and no "value" field appears.
  EXPECT_EQ(Json::parse(format_answer("p:2", Result<Json>(failure("Command x not allowed by ACL")))),
            (Json{{"id", "p:2"}, {"ok", false}, {"error", "Command x not allowed by ACL"}}));
  // A callback carries only its number and the payload, with no id or ok field.
  EXPECT_EQ(Json::parse(format_callback(9, Json{{"event", "e"}})), (Json{{"callback", 9}, {"payload", {{"event", "e"}}}}));
  // Text that is not UTF-8 is replaced, never thrown on.
  EXPECT_NO_THROW((void)format_answer("p:3", Result<Json>(Json(std::string("\xff\xfe")))));
}

// A key splits only when it starts with the exact lowercase prefix "plugin:" and contains a "|".
// The plugin name may be empty. For example, "plugin:fs|scope-app-index" splits at the "|" into
// "fs" and "scope-app-index", and the hyphens stay in the command.
TEST(BridgeMessage, SplitsCommandKeys) {
  struct Case {
    std::string_view key;
    std::optional<std::pair<std::string_view, std::string_view>> names;
  };
  const Case cases[] = {
      {"plugin:window|minimize", std::pair{"window", "minimize"}},
      {"plugin:fs|scope-app-index", std::pair{"fs", "scope-app-index"}},
      {"plugin:|x", std::pair{"", "x"}},
      {"plugin:window", std::nullopt},
      {"window|minimize", std::nullopt},
      {"Plugin:window|minimize", std::nullopt},
  };
  for (const Case& c : cases) {
    auto split = split_command_key(c.key);
    // The split must succeed or fail exactly as the table says. Only a successful split has names
    // to compare.
    ASSERT_EQ(split.has_value(), c.names.has_value()) << c.key;
    if (split) {
      EXPECT_EQ(std::pair(split->plugin, split->command), *c.names) << c.key;
    }
  }
}

// An address is local only when its scheme and host are exactly those of the origin. After the
// host, an optional path, query or fragment may follow. A longer host, a port, a user part,
// another host, another scheme, the origin buried inside another address, and an empty string are
// all rejected.
TEST(AppAddress, OnlyTheApplicationOriginIsLocal) {
  const AppOrigin origin{"tellora", "app"};
  struct Case {
    std::string_view address;
    bool local;
  };
  const Case cases[] = {
      {"tellora://app", true},
      {"tellora://app/", true},
      {"tellora://app/index.html?x=1#top", true},
      {"tellora://app.example.com/index.html", false},
      {"tellora://app:8080/index.html", false},
      {"tellora://app@evil/index.html", false},
      {"tellora://other/index.html", false},
      {"https://app/index.html", false},
      {"https://example.com/tellora://app/", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_app_address(c.address, origin), c.local) << c.address;
}

// Builds the real context from the embedded assets. It then checks that the single window the
// settings declare becomes these exact options.
TEST(WindowOptions, TheMainWindowIsFramelessFixedCentredAndHidden) {
  const AppContext context = build_context(embedded_asset_table());
  ASSERT_EQ(context.settings.app.windows.size(), 1u);
  // The context's default icon is passed in, and it is what ends up in o.icon.
  auto options = window_options(context.settings.app.windows[0], context.default_window_icon);
  ASSERT_TRUE(options) << options.error();
  const WindowOptions& o = options.value();
  EXPECT_EQ(o.label, "main");
  EXPECT_EQ(o.title, "Tellora Quillmark");
  EXPECT_EQ(o.start_path, "index.html");
  EXPECT_EQ(o.inner_width, 1020);
  EXPECT_EQ(o.inner_height, 750);
  // Position and width limits are optional and unset here, which leaves the window to centre.
  EXPECT_FALSE(o.x || o.y || o.min_width || o.max_width);
  EXPECT_TRUE(o.center);
  EXPECT_FALSE(o.resizable);
  EXPECT_TRUE(o.minimizable);
  EXPECT_FALSE(o.decorations);
  EXPECT_TRUE(o.transparent);
  EXPECT_TRUE(o.shadow);
  EXPECT_FALSE(o.visible);
  EXPECT_FALSE(o.zoom_hotkeys);
  EXPECT_FALSE(o.devtools);
  ASSERT_TRUE(o.icon);
  // A 32 × 32 icon at four bytes per pixel gives 32 × 32 × 4 = 4096 bytes of RGBA.
  EXPECT_EQ(o.icon->width, 32u);
  EXPECT_EQ(o.icon->rgba.size(), 4096u);
}

// Each case changes one field of a minimal app window. Settings the shell cannot honour must fail
// with the offending key named in the error. Style keys meant for other platforms, and a fixed
// position, must still be accepted.
TEST(WindowOptions, RefusesWhatTheShellCannotDoAndIgnoresOtherPlatformsKeys) {
  WindowDefinition base;
  base.label = "w";
  // The base points at an app page, so it is accepted as it is, and each failure comes from the
  // case's change alone.
  base.url = {WindowUrl::Kind::app, "index.html"};
  struct Case {
    const char* name;
    void (*change)(WindowDefinition&);
    std::optional<std::string_view> error_names;  // the key named in the error; none: accepted
  };
  const Case cases[] = {
      {"outside start page", [](WindowDefinition& d) { d.url = {WindowUrl::Kind::external, "https://x.test/"}; }, "`url`"},
      {"own data folder", [](WindowDefinition& d) { d.dataDirectory = "/tmp/x"; }, "`dataDirectory`"},
      {"incognito", [](WindowDefinition& d) { d.incognito = true; }, "`incognito`"},
      {"user agent", [](WindowDefinition& d) { d.userAgent = "x"; }, "`userAgent`"},
      {"drops off", [](WindowDefinition& d) { d.dragDropEnabled = false; }, "`dragDropEnabled`"},
      {"no size", [](WindowDefinition& d) { d.width = 0; }, "`width/height`"},
      {"macOS title bar", [](WindowDefinition& d) { d.titleBarStyle = TitleBarStyle::overlay; }, std::nullopt},
      {"Windows scroll bars", [](WindowDefinition& d) { d.scrollBarStyle = ScrollBarStyle::fluentOverlay; }, std::nullopt},
      {"fixed position", [](WindowDefinition& d) { d.x = 10; d.y = 20; d.center = true; }, std::nullopt},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, so no change carries over into the next case.
    WindowDefinition d = base;
    c.change(d);
    auto options = window_options(d, std::nullopt);
    // An options result is ok exactly when the case names no error key.
    ASSERT_EQ(options.ok(), !c.error_names) << c.name;
    if (c.error_names) {
      EXPECT_NE(options.error().find(*c.error_names), std::string::npos) << c.name << ": " << options.error();
      // Every error starts with the window's label, here "w", so a message can be traced to its
      // window.
      EXPECT_TRUE(options.error().starts_with("window w: ")) << options.error();
    }
  }
  // A fixed position wins over centring.
  WindowDefinition placed = base;
  placed.x = 10;
  placed.y = 20;
  placed.center = true;
  // The table case only checks that x and y together with center is accepted. This check shows
  // that the fixed position turns centring off.
  EXPECT_FALSE(window_options(placed, std::nullopt).value().center);
}

}  // namespace
