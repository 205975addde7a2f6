// The capability grant: exactly the admitted keys with their entries, and
// refusal of everything else.
#include "quillmark/capability.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quillmark/app_context.hpp"
#include "quillmark/error.hpp"

namespace {

using namespace quillmark;

// Builds the application context from the embedded asset table once, on first call, and keeps it
// in a function-local static, so every test here reads the same grant; authority() and grant() are
// views into that one object.
const AppContext& context() {
  static const AppContext built = build_context(embedded_asset_table());
  return built;
}
const CommandAuthority& authority() { return context().authority; }
const CapabilityGrant& grant() { return authority().grant; }

// The request origin every admitted case uses: a call from the local page.
const RequestOrigin kLocal = RequestOrigin::local_page();

// Pairs a command key with the number of grant entries that check_command and authorize are
// expected to return for it from window "main", web view "main" and the local page.
struct Granted {
  std::string_view key;
  std::size_t entries;
};

// Every key the program admits, with the number of entries it holds.
constexpr Granted kGranted[] = {
    {"plugin:app|bundle_type", 1},
    {"plugin:app|identifier", 1},
    {"plugin:app|name", 1},
    {"plugin:app|register_listener", 1},
    {"plugin:app|remove_listener", 1},
    {"plugin:app|framework_version", 1},
    {"plugin:app|version", 1},
    {"plugin:autostart|disable", 3},
    {"plugin:autostart|enable", 4},
    {"plugin:autostart|is_enabled", 3},
    {"plugin:event|emit", 2},
    {"plugin:event|emit_to", 2},
    {"plugin:event|listen", 2},
    {"plugin:event|unlisten", 2},
    {"plugin:fs|exists", 1},
    {"plugin:fs|mkdir", 1},
    {"plugin:fs|read_dir", 1},
    {"plugin:fs|read_file", 1},
    {"plugin:fs|read_text_file", 1},
    {"plugin:fs|read_text_file_lines", 1},
    {"plugin:fs|read_text_file_lines_next", 1},
    {"plugin:fs|scope-app-index", 1},
    {"plugin:fs|scope-app-recursive", 1},
    {"plugin:image|from_bytes", 1},
    {"plugin:image|from_path", 1},
    {"plugin:image|new", 1},
    {"plugin:image|rgba", 1},
    {"plugin:image|size", 1},
    {"plugin:menu|append", 1},
    {"plugin:menu|create_default", 1},
    {"plugin:menu|get", 1},
    {"plugin:menu|insert", 1},
    {"plugin:menu|is_checked", 1},
    {"plugin:menu|is_enabled", 1},
    {"plugin:menu|items", 1},
    {"plugin:menu|new", 1},
    {"plugin:menu|popup", 1},
    {"plugin:menu|prepend", 1},
    {"plugin:menu|remove", 1},
    {"plugin:menu|remove_at", 1},
    {"plugin:menu|set_accelerator", 1},
    {"plugin:menu|set_as_app_menu", 1},
    {"plugin:menu|set_as_help_menu_for_nsapp", 1},
    {"plugin:menu|set_as_window_menu", 1},
    {"plugin:menu|set_as_windows_menu_for_nsapp", 1},
    {"plugin:menu|set_checked", 1},
    {"plugin:menu|set_enabled", 1},
    {"plugin:menu|set_icon", 1},
    {"plugin:menu|set_text", 1},
    {"plugin:menu|text", 1},
    {"plugin:notification|batch", 2},
    {"plugin:notification|cancel", 2},
    {"plugin:notification|check_permissions", 2},
    {"plugin:notification|create_channel", 2},
    {"plugin:notification|delete_channel", 2},
    {"plugin:notification|get_active", 2},
    {"plugin:notification|get_pending", 2},
    {"plugin:notification|is_permission_granted", 2},
    {"plugin:notification|list_channels", 2},
    {"plugin:notification|notify", 2},
    {"plugin:notification|permission_state", 2},
    {"plugin:notification|register_action_types", 2},
    {"plugin:notification|register_listener", 2},
    {"plugin:notification|remove_active", 2},
    {"plugin:notification|request_permission", 2},
    {"plugin:notification|show", 2},
    {"plugin:path|basename", 2},
    {"plugin:path|dirname", 2},
    {"plugin:path|extname", 2},
    {"plugin:path|is_absolute", 2},
    {"plugin:path|join", 2},
    {"plugin:path|normalize", 2},
    {"plugin:path|resolve", 2},
    {"plugin:path|resolve_directory", 2},
    {"plugin:resources|close", 1},
    {"plugin:shell|open", 2},
    {"plugin:tray|get_by_id", 1},
    {"plugin:tray|new", 1},
    {"plugin:tray|remove_by_id", 1},
    {"plugin:tray|set_icon", 1},
    {"plugin:tray|set_icon_as_template", 1},
    {"plugin:tray|set_menu", 1},
    {"plugin:tray|set_show_menu_on_left_click", 1},
    {"plugin:tray|set_temp_dir_path", 1},
    {"plugin:tray|set_title", 1},
    {"plugin:tray|set_tooltip", 1},
    {"plugin:tray|set_visible", 1},
    {"plugin:webview|get_all_webviews", 1},
    {"plugin:webview|internal_toggle_devtools", 1},
    {"plugin:webview|webview_position", 1},
    {"plugin:webview|webview_size", 1},
    {"plugin:window|available_monitors", 2},
    {"plugin:window|close", 1},
    {"plugin:window|current_monitor", 2},
    {"plugin:window|cursor_position", 2},
    {"plugin:window|get_all_windows", 2},
    {"plugin:window|hide", 1},
    {"plugin:window|inner_position", 2},
    {"plugin:window|inner_size", 2},
    {"plugin:window|internal_toggle_maximize", 2},
    {"plugin:window|is_always_on_top", 2},
    {"plugin:window|is_closable", 2},
    {"plugin:window|is_decorated", 2},
    {"plugin:window|is_enabled", 2},
    {"plugin:window|is_focused", 2},
    {"plugin:window|is_fullscreen", 2},
    {"plugin:window|is_maximizable", 2},
    {"plugin:window|is_maximized", 2},
    {"plugin:window|is_minimizable", 2},
    {"plugin:window|is_minimized", 2},
    {"plugin:window|is_resizable", 2},
    {"plugin:window|is_visible", 2},
    {"plugin:window|minimize", 1},
    {"plugin:window|monitor_from_point", 2},
    {"plugin:window|outer_position", 2},
    {"plugin:window|outer_size", 2},
    {"plugin:window|primary_monitor", 2},
    {"plugin:window|scale_factor", 2},
    {"plugin:window|start_dragging", 1},
    {"plugin:window|theme", 2},
    {"plugin:window|title", 2},
};

// Each listed key must be admitted, and both check_command and authorize must report the listed
// entry count. The set of keys actually in grant().allowed must then equal the listed set, so a
// key added to or dropped from the grant fails here.
TEST(CapabilityGrant, AdmitsExactlyTheGrantedKeysWithTheirEntries) {
  std::set<std::string_view> expected;
  for (const Granted& g : kGranted) {
    SCOPED_TRACE(g.key);
    expected.insert(g.key);
    const auto admitted = grant().check_command(g.key, "main", "main", kLocal);
    ASSERT_TRUE(admitted.has_value());
    EXPECT_EQ(admitted->size(), g.entries);

    const CommandVerdict verdict = authority().authorize(g.key, "main", "main", kLocal);
    EXPECT_EQ(verdict.kind, CommandVerdict::Kind::admitted);
    EXPECT_EQ(verdict.entries.size(), g.entries);
  }
  std::set<std::string_view> actual;
  // Only the keys are collected, because the entry counts were already checked key by key in the
  // loop above.
  for (const auto& [key, entries] : grant().allowed) actual.insert(key);
  EXPECT_EQ(actual, expected);
}

// Checks the shape of every stored entry: a local origin, exactly one window pattern whose source
// is "main", no web view patterns and no scope reference. It also checks the grant as a whole: no
// denials, no command scopes, a single service scope "fs" with empty allow and deny lists, and own
// commands not guarded.
TEST(CapabilityGrant, EveryEntryIsForTheLocalPageInWindowMainOnly) {
  for (const auto& [key, entries] : grant().allowed) {
    SCOPED_TRACE(key);
    // A key with no entries would pass the inner loop without checking anything, so emptiness is
    // asserted first.
    ASSERT_FALSE(entries.empty());
    for (const GrantEntry& entry : entries) {
      EXPECT_TRUE(std::holds_alternative<LocalOrigin>(entry.origin));
      ASSERT_EQ(entry.window_patterns.size(), 1u);
      EXPECT_EQ(entry.window_patterns[0].source(), "main");
      EXPECT_TRUE(entry.webview_patterns.empty());
      EXPECT_FALSE(entry.scope_ref.has_value());
    }
  }
  EXPECT_TRUE(grant().denied.empty());
  EXPECT_TRUE(grant().command_scopes.empty());
  ASSERT_EQ(grant().service_scopes.size(), 1u);
  const auto fs = grant().service_scopes.find("fs");
  ASSERT_NE(fs, grant().service_scopes.end());
  EXPECT_TRUE(fs->second.allow.empty());
  EXPECT_TRUE(fs->second.deny.empty());
  EXPECT_FALSE(grant().guards_own_commands);
}

// Describes a call that must be refused. Window, web view and origin default to the values that
// are admitted, so each case changes only what its why names.
struct Refused {
  std::string_view why;
  std::string_view key;
  std::string_view window = "main";
  std::string_view webview = "main";
  RequestOrigin origin = RequestOrigin::local_page();
};

// Lookup is exact. Letter case, blanks, a shortened key and wildcards in the key all miss, and the
// window label must equal "main" in full. A remote page is refused even on the admitted key and
// window.
TEST(CapabilityGrant, RefusesWhatItDoesNotAdmit) {
  const Refused cases[] = {
      {"window command not granted", "plugin:window|show"},
      {"window command not granted", "plugin:window|maximize"},
      {"window command not granted", "plugin:window|set_title"},
      {"letter case", "plugin:window|Minimize"},
      {"letter case", "plugin:Window|minimize"},
      {"letter case", "Plugin:window|minimize"},
      {"trailing blank", "plugin:window|minimize "},
      {"leading blank", " plugin:window|minimize"},
      {"inner blank", "plugin:window| minimize"},
      {"no prefix matching", "plugin:window|minimiz"},
      {"no prefix matching", "plugin:window|"},
      {"no wildcard", "plugin:window|*"},
      {"no wildcard", "plugin:fs|scope-app*"},
      {"dialog", "plugin:dialog|message"},
      {"dialog", "plugin:dialog|confirm"},
      {"dialog", "plugin:dialog|ask"},
      {"dialog", "plugin:dialog|open"},
      {"dialog", "plugin:dialog|save"},
      {"log", "plugin:log|log"},
      {"fs command not granted", "plugin:fs|write_text_file"},
      {"shell command not granted", "plugin:shell|execute"},
      {"other window", "plugin:window|minimize", "settings", "settings"},
      {"other window, web view main", "plugin:window|minimize", "settings", "main"},
      {"window label case", "plugin:window|minimize", "Main", "Main"},
      {"window label longer", "plugin:window|minimize", "main2", "main2"},
      {"remote page", "plugin:window|minimize", "main", "main", RequestOrigin::remote_page("https://example.com/")},
      {"remote page", "plugin:notification|notify", "main", "main",
       RequestOrigin::remote_page("http://localhost:1420/")},
  };
  for (const Refused& c : cases) {
    // The trace names the reason, the key and the window, so a failing check points at its case.
    SCOPED_TRACE(std::string(c.why) + ": \"" + std::string(c.key) + "\" from " + std::string(c.window));
    EXPECT_FALSE(grant().check_command(c.key, c.window, c.webview, c.origin).has_value());
    // The bridge looks up only keys with the "plugin:" prefix (see below).
    if (!c.key.starts_with("plugin:")) continue;
    const CommandVerdict verdict = authority().authorize(c.key, c.window, c.webview, c.origin);
    EXPECT_EQ(verdict.kind, CommandVerdict::Kind::refused);
    EXPECT_TRUE(verdict.entries.empty());
    // The message embeds the key as given, e.g. "plugin:window|show" yields "Command
    // plugin:window|show not allowed by ACL".
    EXPECT_EQ(verdict.refusal, "Command " + std::string(c.key) + " not allowed by ACL");
  }
}

// Keys without the exact lowercase "plugin:" prefix, including the empty key, get an unchecked
// verdict even from another window and a remote page: authorize does not consult the grant for
// them.
TEST(CommandAuthority, KeysWithoutThePluginPrefixAreNotLookedUp) {
  for (std::string_view key : {"window|minimize", "my_command", "", "plugin", "Plugin:window|minimize"}) {
    SCOPED_TRACE(key);
    const auto verdict =
        authority().authorize(key, "other", "other", RequestOrigin::remote_page("https://example.com/"));
    EXPECT_EQ(verdict.kind, CommandVerdict::Kind::unchecked);
  }
  // When the grant guards the program's own commands, they are looked up too.
  CommandAuthority guarded = authority();
  guarded.grant.guards_own_commands = true;
  const auto verdict = guarded.authorize("my_command", "main", "main", kLocal);
  EXPECT_EQ(verdict.kind, CommandVerdict::Kind::refused);
  EXPECT_EQ(verdict.refusal, "Command my_command not allowed by ACL");
}

// A denial for a key wins over its allow entries, while other keys stay admitted. The grant is
// copied so that the shared context is left unchanged.
TEST(CapabilityGrant, DeniedKeysAreRefusedEvenWhenAllowed) {
  CapabilityGrant g = grant();
  // The denial reuses the key's first allow entry, so it matches exactly the window and origin
  // that were admitted before.
  g.denied.add("plugin:window|minimize", g.allowed.find("plugin:window|minimize")->second.front());
  EXPECT_FALSE(g.check_command("plugin:window|minimize", "main", "main", kLocal).has_value());
  EXPECT_TRUE(g.check_command("plugin:window|hide", "main", "main", kLocal).has_value());
}

// Builds a grant by hand with seven entries for one key, and checks which entries check_command
// returns for each request by their index in the stored vector. Duplicates are kept, and the
// result follows stored order.
TEST(CapabilityGrant, KeepsOnlyTheEntriesThatFitInStoredOrder) {
  CapabilityGrant g;
  // Makes a GrantEntry with the given origin, with each window and web view label compiled as a
  // GlobPattern, and with no scope reference.
  auto entry = [](GrantOrigin origin, std::vector<std::string_view> windows, std::vector<std::string_view> webviews) {
    GrantEntry e{std::move(origin), {}, {}, std::nullopt};
    for (auto w : windows) e.window_patterns.push_back(GlobPattern::compile(w));
    for (auto w : webviews) e.webview_patterns.push_back(GlobPattern::compile(w));
    return e;
  };
  const GrantEntry remote = entry(RemoteOrigin{GlobPattern::compile("https://*.example.com/*")}, {"main"}, {});
  g.allowed.add("plugin:x|y", entry(LocalOrigin{}, {"main"}, {}));           // 0
  g.allowed.add("plugin:x|y", entry(LocalOrigin{}, {"main"}, {}));           // 1, alike 0
  g.allowed.add("plugin:x|y", remote);                                        // 2
  g.allowed.add("plugin:x|y", remote);                                        // 3, alike 2
  g.allowed.add("plugin:x|y", entry(LocalOrigin{}, {"other"}, {"main"}));    // 4
  g.allowed.add("plugin:x|y", entry(LocalOrigin{}, {"*"}, {}));              // 5
  g.allowed.add("plugin:x|y", entry(LocalOrigin{}, {"*"}, {}));              // 6, alike 5
  // Address of the first stored entry. Admitted entries are compared by address against this
  // storage to recover their indexes.
  const GrantEntry* first = g.allowed.find("plugin:x|y")->second.data();

  auto admitted = [&](std::string_view window, std::string_view webview, RequestOrigin origin) {
    std::vector<std::size_t> at;
    if (const auto a = g.check_command("plugin:x|y", window, webview, origin)) {
      // The pointer difference gives the stored index. This relies on check_command returning
      // references into g.allowed's storage.
      for (const GrantEntry& e : *a) at.push_back(static_cast<std::size_t>(&e - first));
      EXPECT_EQ(a->size(), at.size());
    }
    return at;
  };
  // Local page from main/main: entries 0 and 1 match window "main", entry 4 matches through web
  // view "main" although its window is "other", and 5 and 6 match window "*". The remote entries 2
  // and 3 are left out.
  EXPECT_EQ(admitted("main", "main", kLocal), (std::vector<std::size_t>{0, 1, 4, 5, 6}));
  // Window "other" with web view "side": entries 0 and 1 fail on the window, entry 4 matches its
  // window "other", and entries 5 and 6 match "*".
  EXPECT_EQ(admitted("other", "side", kLocal), (std::vector<std::size_t>{4, 5, 6}));
  EXPECT_EQ(admitted("main", "main", RequestOrigin::remote_page("https://a.example.com/page")),
            (std::vector<std::size_t>{2, 3}));
  // example.org fails the remote pattern and local entries refuse a remote origin. The lambda
  // yields an empty list both when nothing fits and when check_command gives no value.
  EXPECT_EQ(admitted("main", "main", RequestOrigin::remote_page("https://example.org/")), (std::vector<std::size_t>{}));
}

// kMaxEntriesPerKey rows for one key still build, and an admission returns all of them. One row
// more makes make_grant throw Error.
TEST(CapabilityGrant, AKeyHoldsAtMostSixtyFourEntries) {
  // Every entry of a key can be told apart in an admission: 64 of them.
  constexpr std::string_view kMain[] = {"main"};
  // Every row names key plugin:x|y with window pattern "main" only, so all of them fit a main/main
  // local call.
  std::vector<GrantRow> rows(kMaxEntriesPerKey, GrantRow{"plugin:x|y", kMain});
  const CapabilityGrant full = make_grant(rows, {});
  const auto admitted = full.check_command("plugin:x|y", "main", "main", kLocal);
  ASSERT_TRUE(admitted.has_value());
  EXPECT_EQ(admitted->size(), kMaxEntriesPerKey);
  // Compares addresses: the last admitted entry is the last stored entry itself, not a copy.
  EXPECT_EQ(&*std::next(admitted->begin(), kMaxEntriesPerKey - 1), &full.allowed.find("plugin:x|y")->second.back());

  // Repeats the first row, giving one row past the limit.
  rows.push_back(rows.front());
  EXPECT_THROW(make_grant(rows, {}), Error);
}

// A pattern must match the whole text, and matching is case-sensitive. "*" matches any run,
// including an empty one; "?" matches exactly one character; a backslash makes the next character
// literal. For example, "*a" fails on "bab" because the text must end in "a", and "?*?" needs at
// least two characters, so it fails on "a".
TEST(GlobPattern, MatchesWholeLabels) {
  struct Case {
    std::string_view pattern;
    std::string_view text;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},  {"main", "Main", false},  {"main", "mai", false}, {"main", "main2", false},
      {"main", "", false},     {"main", "xmain", false}, {"", "", true},         {"", "a", false},
      {"*", "", true},         {"*", "anything", true},  {"m*n", "main", true},  {"m*n", "mn", true},
      {"m*n", "mainx", false}, {"ma?n", "main", true},   {"ma?n", "man", false}, {"a*b*c", "aXbYc", true},
      {"a*b*c", "abc", true},  {"a*b*c", "acb", false},  {"*a", "bab", false},   {"*a", "bba", true},
      {"*ab", "aab", true},    {"\\*", "*", true},       {"\\*", "x", false},    {"a\\?", "a?", true},
      {"a\\?", "ab", false},   {"**", "x", true},        {"?*?", "a", false},    {"?*?", "ab", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + std::string(c.text));
    EXPECT_EQ(GlobPattern::compile(c.pattern).matches(c.text), c.matches);
  }
}

// A trailing backslash has nothing to escape, so compile throws Error. make_grant lets that Error
// escape, so no grant is built.
TEST(GlobPattern, RefusesAnUnfinishedEscape) {
  EXPECT_THROW(GlobPattern::compile("main\\"), Error);
  // A grant whose pattern does not compile is not built.
  constexpr std::string_view kBad[] = {"main\\"};
  const GrantRow rows[] = {{"plugin:window|minimize", kBad}};
  EXPECT_THROW(make_grant(rows, {}), Error);
}

}  // namespace
