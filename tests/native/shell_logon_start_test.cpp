// Start at log-on: the two registry values byte for byte and every branch
// of the registry algorithm (on an in-memory registry), and the XDG
// autostart entry in a temporary folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "quillmark/shell/logon_start.hpp"
#include "quillmark/shell/memory_registry.hpp"
#include "temp_folder.hpp"

namespace {

using namespace quillmark::shell;
namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;
using Calls = std::vector<std::string>;

// Not ASCII on purpose: the text value is UTF-16LE.
LogonEntry entry() { return {"Tellora", fs::path(u8"C:\\Tél\\ට.exe"), {"--minimized"}}; }

// `"C:\Tél\ට.exe" --minimized`, UTF-16LE, with its terminating zero.
const Bytes kRunValue = {
    0x22, 0x00, 0x43, 0x00, 0x3A, 0x00, 0x5C, 0x00, 0x54, 0x00, 0xE9, 0x00, 0x6C, 0x00, 0x5C, 0x00,  // "C:\Tél\.
    0xA7, 0x0D, 0x2E, 0x00, 0x65, 0x00, 0x78, 0x00, 0x65, 0x00, 0x22, 0x00, 0x20, 0x00,              // ට.exe"_
    0x2D, 0x00, 0x2D, 0x00, 0x6D, 0x00, 0x69, 0x00, 0x6E, 0x00, 0x69, 0x00, 0x6D, 0x00, 0x69, 0x00,  // --minimi
    0x7A, 0x00, 0x65, 0x00, 0x64, 0x00, 0x00, 0x00};                                                 // zed\0
// The approval data that approved_value_data() must return and that enable() must write under the
// approval key; is_enabled() counts it as switched on.
const Bytes kApproved = {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// What the system writes when the user switches the entry off.
const Bytes kSwitchedOff = {0x03, 0, 0, 0, 0x10, 0x2A, 0x5B, 0x13, 0x8C, 0x7D, 0xD9, 0x01};

// The approval key in the form the in-memory registry logs it, as in "open <key> set"; the Run key
// shows up as plain "Run" in the same logs.
constexpr const char* kApprovedKey = "Explorer\\StartupApproved\\Run";

// Gives nothing both when the key is missing and when only the "Tellora" value is missing; tests
// that must tell the two apart check registry.key() as well.
std::optional<Bytes> value_of(const MemoryRegistry& registry, std::u16string_view key) {
  const auto* values = registry.key(key);
  if (!values) return std::nullopt;
  auto it = values->find(u"Tellora");
  if (it == values->end()) return std::nullopt;
  return it->second.data;
}

// What the registry holds: both keys unless said otherwise, the values
// given, and one call that fails with "<call> failed (system error 5)".
struct Held {
  bool run_key = true;
  bool approved_key = true;
  std::optional<Bytes> run_value;
  std::optional<Bytes> approved_value;
  // registry_of arms a failure only when this is non-empty; it must match a logged call exactly,
  // e.g. "set Run Tellora", and that call then returns the error text.
  std::string failing_call;

  // Each builder copies *this and changes one field, so setups chain as
  // Held().run(kRunValue).approval(kApproved) and leave the original untouched.
  Held no_run_key() const { Held h = *this; h.run_key = false; return h; }
  Held no_approval_key() const { Held h = *this; h.approved_key = false; return h; }
  Held run(Bytes value) const { Held h = *this; h.run_value = std::move(value); return h; }
  Held approval(Bytes value) const { Held h = *this; h.approved_value = std::move(value); return h; }
  Held failing(std::string call) const { Held h = *this; h.failing_call = std::move(call); return h; }
};

// Keys are added before values so each put has its key to go into. The seeding calls leave no
// entries in calls(), as the exact call lists in the tests show, so those lists hold only what the
// code under test did.
MemoryRegistry registry_of(const Held& setup) {
  MemoryRegistry registry;
  if (setup.run_key) registry.add_key(kRunKey);
  if (setup.approved_key) registry.add_key(kStartupApprovedKey);
  if (setup.run_value) registry.put(kRunKey, u"Tellora", {RegistryValueType::text, *setup.run_value});
  if (setup.approved_value)
    registry.put(kStartupApprovedKey, u"Tellora", {RegistryValueType::binary, *setup.approved_value});
  if (!setup.failing_call.empty()) registry.fail(setup.failing_call, setup.failing_call + " failed (system error 5)");
  return registry;
}

// Folds success and failure into one string, so a single EXPECT_EQ checks both the kind of result
// and the error text.
std::string outcome(const Status& status) { return status ? "ok" : status.error(); }

// The pure encoders are checked first, then enable() on a registry that already holds a short
// bogus text value and a switched-off approval, so both values must be overwritten with the exact
// bytes and the right types.
TEST(RegistryLogonStart, EnableWritesBothValuesByteForByte) {
  ASSERT_EQ(run_value_data(entry()).value(), kRunValue);
  EXPECT_EQ(approved_value_data(), kApproved);

  // The values held before (here: switched off by the user) are written over.
  MemoryRegistry registry = registry_of(Held().run(Bytes{1, 2}).approval(kSwitchedOff));
  EXPECT_EQ(outcome(registry_logon_start(registry, entry())->enable()), "ok");
  EXPECT_EQ(value_of(registry, kRunKey), kRunValue);
  EXPECT_EQ(registry.key(kRunKey)->at(u"Tellora").type, RegistryValueType::text);
  EXPECT_EQ(value_of(registry, kStartupApprovedKey), kApproved);
  EXPECT_EQ(registry.key(kStartupApprovedKey)->at(u"Tellora").type, RegistryValueType::binary);
  // One key open at a time, each only for setting values.
  EXPECT_EQ(registry.calls(),
            (Calls{"open Run set", "set Run Tellora", "close Run", std::string("open ") + kApprovedKey + " set",
                   std::string("set ") + kApprovedKey + " Tellora", std::string("close ") + kApprovedKey}));
}

// The table fixes the order of enable(). The Run key comes first, and any failure there stops
// before the approval key is touched. A missing or unopenable approval key still gives "ok" with
// the text value alone. A failed approval write reports the error but keeps the text value. "close
// Run" follows a failed set, so a key that was opened is closed again.
TEST(RegistryLogonStart, EnableTakesEveryErrorBranch) {
  struct Case {
    const char* what;
    Held setup;
    std::string result;
    // Whether the "Tellora" text value exists afterwards; when it does, its bytes must be exactly
    // kRunValue.
    bool run_written;
    bool approved_written;
    // The exact calls enable() makes; a case cut short at an open has no matching close.
    Calls calls;
  };
  // These three strings rebuild the logged form of the approval-key calls, so that they can both
  // arm failures and appear in expected lists.
  const std::string open_approved = std::string("open ") + kApprovedKey + " set";
  const std::string set_approved = std::string("set ") + kApprovedKey + " Tellora";
  const std::string close_approved = std::string("close ") + kApprovedKey;
  // A missing key yields system error 2 from the registry itself, while injected failures use 5,
  // so the message shows which path was taken.
  const Case cases[] = {
      {"the Run key is not there: it is not created", Held().no_run_key(),
       "the key Run cannot be opened (system error 2)", false, false, {"open Run set"}},
      {"the Run key cannot be opened", Held().failing("open Run set"),
       "open Run set failed (system error 5)", false, false, {"open Run set"}},
      {"the text value cannot be written", Held().failing("set Run Tellora"),
       "set Run Tellora failed (system error 5)", false, false, {"open Run set", "set Run Tellora", "close Run"}},
      {"no approval key: the text value stands alone", Held().no_approval_key(), "ok", true, false,
       {"open Run set", "set Run Tellora", "close Run", open_approved}},
      {"the approval key cannot be opened", Held().failing(open_approved), "ok", true, false,
       {"open Run set", "set Run Tellora", "close Run", open_approved}},
      {"the approval cannot be written: the text value stays", Held().failing(set_approved),
       set_approved + " failed (system error 5)", true, false,
       {"open Run set", "set Run Tellora", "close Run", open_approved, set_approved, close_approved}},
  };
  for (const Case& c : cases) {
    // Labels any failing expectation with the case text, since several checks run per case.
    SCOPED_TRACE(c.what);
    MemoryRegistry registry = registry_of(c.setup);
    EXPECT_EQ(outcome(registry_logon_start(registry, entry())->enable()), c.result);
    EXPECT_EQ(value_of(registry, kRunKey).has_value(), c.run_written);
    if (c.run_written) {
      EXPECT_EQ(value_of(registry, kRunKey), kRunValue);
    }
    EXPECT_EQ(value_of(registry, kStartupApprovedKey).has_value(), c.approved_written);
    EXPECT_EQ(registry.calls(), c.calls);
    // The key's presence afterwards must equal the setup's for every case: enable() never creates
    // a missing key.
    EXPECT_EQ(registry.key(kRunKey) != nullptr, c.setup.run_key) << "no key is ever created";
    EXPECT_EQ(registry.key(kStartupApprovedKey) != nullptr, c.setup.approved_key) << "no key is ever created";
  }
}

// The text value decides, and the approval can only veto it. With no approval key, no approval
// value, or kApproved, the entry counts as on, and kSwitchedOff turns it off. A missing text value
// is "false", but a missing Run key is an error.
TEST(RegistryLogonStart, IsEnabledReadsTheTextValueAndTheApproval) {
  struct Case {
    const char* what;
    Held setup;
    std::string expected;  // "true", "false" or the error
  };
  const Case cases[] = {
      {"no Run key", Held().no_run_key(), "the key Run cannot be opened (system error 2)"},
      {"no text value", Held(), "false"},
      {"a text value, no approval key", Held().no_approval_key().run(kRunValue), "true"},
      {"a text value, no approval", Held().run(kRunValue), "true"},
      {"approved", Held().run(kRunValue).approval(kApproved), "true"},
      {"switched off by the user", Held().run(kRunValue).approval(kSwitchedOff), "false"},
      {"the text value cannot be read", Held().run(kRunValue).failing("query Run Tellora"),
       "query Run Tellora failed (system error 5)"},
  };
  for (const Case& c : cases) {
    MemoryRegistry registry = registry_of(c.setup);
    auto enabled = registry_logon_start(registry, entry())->is_enabled();
    // Turns Result<bool> into "true", "false" or the error text, so one expected string covers all
    // three outcomes.
    EXPECT_EQ(enabled ? (enabled.value() ? "true" : "false") : enabled.error(), c.expected) << c.what;
  }
}

// Removing values that are absent, or that sit under a missing approval key, still succeeds. Only
// a missing Run key or a failed delete of the text value is an error.
TEST(RegistryLogonStart, DisableRemovesBothValues) {
  struct Case {
    const char* what;
    Held setup;
    std::string result;
  };
  const Case cases[] = {
      {"both there", Held().run(kRunValue).approval(kApproved), "ok"},
      {"neither value there", Held(), "ok"},
      {"no approval key", Held().no_approval_key().run(kRunValue), "ok"},
      {"no Run key", Held().no_run_key(), "the key Run cannot be opened (system error 2)"},
      {"the text value cannot be removed", Held().run(kRunValue).failing("delete Run Tellora"),
       "delete Run Tellora failed (system error 5)"},
  };
  for (const Case& c : cases) {
    MemoryRegistry registry = registry_of(c.setup);
    EXPECT_EQ(outcome(registry_logon_start(registry, entry())->disable()), c.result) << c.what;
    // Both values must be gone only after a disable() that reported "ok".
    if (c.result == "ok") {
      EXPECT_FALSE(value_of(registry, kRunKey)) << c.what;
      EXPECT_FALSE(value_of(registry, kStartupApprovedKey)) << c.what;
    }
  }
}

// ---- XDG autostart ------------------------------------------------------------------

TEST(XdgLogonStart, QuotesExecArgumentsByTheDesktopEntryRules) {
  struct Case {
    std::string argument;
    // Forces quotes even when the argument has no space; it is used here for executable paths,
    // e.g. "/usr/bin/tellora" comes back quoted.
    bool always_quote;
    std::string expected;
  };
  // Worked example: /a\b gets its backslash escaped inside quotes to two, and the value-level
  // escaping doubles each again, giving four. A % becomes %%, a real newline becomes the two
  // characters \n, and an empty argument is quoted even without always_quote.
  const Case cases[] = {
      {"--minimized", false, "--minimized"},
      {"/usr/bin/tellora", true, R"("/usr/bin/tellora")"},
      {"/opt/My Apps/tellora", false, R"("/opt/My Apps/tellora")"},
      // Inside quotes ", `, $ and \ are escaped; the value's own escaping then
      // doubles every backslash.
      {R"(/a"b)", true, R"("/a\\"b")"},
      {"/a`b", true, R"("/a\\`b")"},
      {"/a$HOME", true, R"("/a\\$HOME")"},
      {R"(/a\b)", true, R"("/a\\\\b")"},
      {"/100%/x", true, R"("/100%%/x")"},
      {"/a\nb", true, R"("/a\nb")"},
      {"", false, R"("")"},
  };
  for (const Case& c : cases) EXPECT_EQ(exec_argument(c.argument, c.always_quote), c.expected) << c.argument;
}

// Each test gets a fresh temporary folder. The entry's executable path holds a space, so its Exec
// line must quote it.
class XdgEntry : public ::testing::Test {
 protected:
  // Binary mode keeps the file's bytes, line endings included, as written, so the comparison with
  // expected_ is exact.
  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  test_support::TempFolder folder_;
  // Members are built in declaration order, so folder_ exists before its path is taken here.
  const fs::path root_ = folder_.path();
  LogonEntry entry_{"Tellora", "/opt/Tellora Quillmark/tellora", {"--minimized"}};
  // The whole file is compared: the executable is quoted because of its space, and --minimized is
  // not.
  const std::string expected_ =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Tellora\n"
      "Exec=\"/opt/Tellora Quillmark/tellora\" --minimized\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
};

// enable() rewrites the whole file each time, so a user's Hidden=true or
// X-GNOME-Autostart-enabled=false, which is_enabled() reads as off, is replaced by the expected
// text.
TEST_F(XdgEntry, IsWrittenAgainAtEveryEnableAndSwitchedOnAgain) {
  // The config root goes to xdg_logon_start, and the entry lands under its autostart folder named
  // after the entry name.
  const fs::path file = root_ / "config/autostart/Tellora.desktop";
  auto logon = xdg_logon_start(root_ / "config", entry_);
  // With no file at all, is_enabled() gives false, not an error.
  EXPECT_FALSE(logon->is_enabled().value());

  ASSERT_TRUE(logon->enable()) << "the folder is made when missing";
  EXPECT_EQ(read(file), expected_);
  EXPECT_TRUE(logon->is_enabled().value());

  // The user switched it off in the desktop's start-up settings.
  for (const char* off : {"Hidden=true\n", "X-GNOME-Autostart-enabled=false\n"}) {
    // A truncated file with a foreign Exec line plus one switch-off line stands for the user's
    // change.
    std::ofstream(file, std::ios::trunc) << "[Desktop Entry]\nExec=elsewhere\n" << off;
    EXPECT_FALSE(logon->is_enabled().value()) << off;
    ASSERT_TRUE(logon->enable());
    EXPECT_EQ(read(file), expected_) << off;
    EXPECT_TRUE(logon->is_enabled().value());
  }
  // After several rewrites the folder holds exactly one file, so enable() leaves no side file
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1)
      << "nothing is left beside the entry";

  ASSERT_TRUE(logon->disable());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(logon->is_enabled().value());
  // A second disable() with the file already gone still succeeds.
  EXPECT_TRUE(logon->disable()) << "an entry that is not there is no failure";
}

TEST_F(XdgEntry, AFolderThatCannotBeWrittenIsAnError) {
  // A file where the autostart folder should be (root may write anywhere
  // else).
  fs::create_directories(root_ / "config");
  // A regular file at the autostart path makes creating the folder fail.
  std::ofstream(root_ / "config/autostart") << "not a folder";
  auto logon = xdg_logon_start(root_ / "config", entry_);
  auto enabled = logon->enable();
  ASSERT_FALSE(enabled);
  // The error names the entry's full path before the reason, which varies by system and so is not
  // compared.
  EXPECT_TRUE(enabled.error().starts_with("the log-on start entry " + (root_ / "config/autostart/Tellora.desktop").string() +
                                          " cannot be written: "))
      << enabled.error();
}

TEST_F(XdgEntry, RefusesAnExecutablePathThatIsNotUtf8) {
  LogonEntry bad = entry_;
  // The 0xff byte makes the path invalid as UTF-8.
  bad.executable = "/opt/t\xff/tellora";
  // The text builder refuses the entry, and enable() then fails without writing anything.
  EXPECT_FALSE(autostart_entry_text(bad));
  EXPECT_FALSE(xdg_logon_start(root_, bad)->enable());
  EXPECT_FALSE(fs::exists(root_ / "autostart/Tellora.desktop"));
}

// XDG_CONFIG_HOME counts only when set, non-empty and absolute; otherwise $HOME/.config is used.
TEST(XdgConfigHome, FollowsTheBaseDirectoryRules) {
  struct Case {
    const char* config;  // XDG_CONFIG_HOME; null: unset
    const char* home;
    std::string expected;
  };
  const Case cases[] = {
      {"/x/config", "/home/u", "/x/config"},
      {nullptr, "/home/u", "/home/u/.config"},
      {"", "/home/u", "/home/u/.config"},
      {"relative/config", "/home/u", "/home/u/.config"},
  };
  const std::string saved_config = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
  // had_config separates "unset" from "set to empty", so the restore below brings back the exact
  // state.
  const bool had_config = std::getenv("XDG_CONFIG_HOME") != nullptr;
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  for (const Case& c : cases) {
    if (c.config) setenv("XDG_CONFIG_HOME", c.config, 1);
    else unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", c.home, 1);
    EXPECT_EQ(xdg_config_home(), fs::path(c.expected)) << (c.config ? c.config : "(unset)");
  }
  if (had_config) setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
