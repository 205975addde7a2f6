// The program's set-up step and its notification-area icon and menu on the
// fake backend: what the set-up step makes, which icon events and menu items
// show the window, "Exit", and the log-on start entry around them.
#include <gtest/gtest.h>

#include <fstream>

#include "shell_program_fixture.hpp"
#include "temp_folder.hpp"

namespace {

using namespace shell_test;
using Event = TrayEvent;

// The program's icon and the items of its menu.
struct ProgramTray {
  // Stays 0 when no tray exists, because program_tray then returns an empty value; show and exit
  // are the ids of the menu items found by their text.
  NativeId icon = 0;
  NativeId show = 0;
  NativeId exit = 0;
};

// Expects exactly one tray; with none it records a failure and returns all zeros. An icon without
// a menu is looked up as menu 0. The items are found by their visible text, so renaming a label
// breaks every test that uses this helper.
ProgramTray program_tray(const FakeBackend& backend) {
  const auto trays = backend.trays();
  EXPECT_EQ(trays.size(), 1u);
  if (trays.empty()) return {};
  const auto icon = backend.native(trays.front());
  const NativeId menu = icon->tray.menu.value_or(0);
  return {trays.front(), backend.item_with_text(menu, "Show Tellora"), backend.item_with_text(menu, "Exit")};
}

// The callback runs inside program.run and checks what the set-up step left in the backend. run
// must return 0.
TEST(SetupStep, MakesTheMenuAndTheIconFromTheDefaultWindowIcon) {
  Program program;
  ASSERT_EQ(program.run([](Program& p) {
    const ProgramTray tray = program_tray(p.backend);
    const auto icon = p.backend.native(tray.icon)->tray;
    EXPECT_EQ(icon.tooltip, "Tellora Quillmark");
    EXPECT_TRUE(icon.menu_on_left_click);
    EXPECT_TRUE(icon.visible);
    // The expected tray image is the default window icon from the embedded asset table, taken as
    // raw RGBA bytes at 32 by 32 pixels.
    const IconImage window_icon = *build_context(embedded_asset_table()).default_window_icon;
    EXPECT_EQ(icon.icon, (Image{{window_icon.rgba.begin(), window_icon.rgba.end()}, 32, 32}));

    // Two items, in this order, enabled, without keyboard shortcut.
    const auto menu = p.backend.native(*icon.menu);
    // Comparing the whole entries vector checks the count, the order (Show before Exit) and that
    // no other entry exists.
    EXPECT_EQ(menu->entries, (std::vector<NativeId>{tray.show, tray.exit}));
    for (auto [item, text] : {std::pair{tray.show, "Show Tellora"}, std::pair{tray.exit, "Exit"}}) {
      const auto spec = p.backend.native(item)->item;
      EXPECT_EQ(spec, (MenuItemSpec{.kind = MenuItemSpec::Kind::normal, .text = text, .enabled = true, .checked = false,
                                    .accelerator = "", .icon = std::nullopt, .submenu = std::nullopt}));
    }
  }), 0);
}

TEST(SetupStep, AFailedLogOnStartIsIgnored) {
  Program program;
  // The backend's "logon:enable" operation is made to fail. Set-up must still show the window,
  // make one tray icon, exit with 0 and write no log line.
  program.backend.fail("logon:enable", "the Run key cannot be opened (system error 5)");
  ASSERT_EQ(program.run(), 0);
  EXPECT_TRUE(program.backend.window("main")->visible);
  EXPECT_EQ(program.backend.trays().size(), 1u);
  EXPECT_EQ(program.lines(), std::vector<std::string>{}) << "nothing is logged";
}

TEST(TrayIcon, OnlyALeftReleaseOrALeftDoubleClickShowsAndFocusesTheWindow) {
  struct Case {
    const char* what;
    Event event;
    bool shows;
  };
  using K = Event::Kind;
  using B = Event::Button;
  using S = Event::ButtonState;
  // Enter, move and leave carry a button and a state only to fill the event. Only the kind may
  // decide these cases.
  const Case cases[] = {
      {"left up", {K::click, B::left, S::up, {}}, true},
      {"left double click", {K::double_click, B::left, S::up, {}}, true},
      {"left down", {K::click, B::left, S::down, {}}, false},
      {"right down", {K::click, B::right, S::down, {}}, false},
      {"right up", {K::click, B::right, S::up, {}}, false},
      {"middle up", {K::click, B::middle, S::up, {}}, false},
      {"right double click", {K::double_click, B::right, S::up, {}}, false},
      {"enter", {K::enter, B::left, S::up, {}}, false},
      {"move", {K::move, B::left, S::up, {}}, false},
      {"leave", {K::leave, B::left, S::up, {}}, false},
  };
  // Each case gets a fresh Program started with --minimized. The cases that expect no change need
  // the window to be hidden and unfocused at that point.
  for (const Case& c : cases) {
    Program program;
    ASSERT_EQ(program.run([&](Program& p) {
      // Records the call-log length first, so only the requests caused by this one event are
      // compared. For example, if set-up left 12 calls, asked holds calls 12 onward.
      const auto before = p.backend.calls().size();
      p.backend.send_tray_event(program_tray(p.backend).icon, c.event);
      const auto window = p.backend.window("main");
      EXPECT_EQ(window->visible, c.shows) << c.what;
      EXPECT_EQ(window->focused, c.shows) << c.what;
      const auto calls = p.backend.calls();
      // The cast is needed because iterator arithmetic takes a signed difference type.
      const std::vector<std::string> asked(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end());
      const std::vector<std::string> expected =
          c.shows ? std::vector<std::string>{"request main show", "request main set_focus"} : std::vector<std::string>{};
      EXPECT_EQ(asked, expected) << c.what;
    }, {"tellora", "--minimized"}), 0);
  }
}

// The window is minimized first. A left release and the Show item must make it visible, yet it
// stays minimized, because they only show and focus it.
TEST(TrayIcon, NeverRestoresAMinimizedWindowNorHidesAShownOne) {
  Program program;
  ASSERT_EQ(program.run([](Program& p) {
    const ProgramTray tray = program_tray(p.backend);
    ASSERT_TRUE(p.backend.request("main", WindowRequest::minimize));
    p.backend.send_tray_event(tray.icon, {Event::Kind::click, Event::Button::left, Event::ButtonState::up, {}});
    p.backend.choose_menu_item(tray.show);
    auto window = p.backend.window("main");
    EXPECT_TRUE(window->minimized) << "still minimized";
    EXPECT_TRUE(window->visible);
    // Shown already: showing again changes nothing.
    p.backend.send_tray_event(tray.icon, {Event::Kind::double_click, Event::Button::left, Event::ButtonState::up, {}});
    EXPECT_TRUE(p.backend.window("main")->visible);
    // Over the whole run, neither the icon nor the menu may ask to hide or close the window.
    for (const std::string& call : p.backend.calls())
      EXPECT_TRUE(call != "request main hide" && call != "request main close") << call;
  }), 0);
}

TEST(TrayMenu, ShowShowsAndFocusesExitEndsWithZeroOtherIdsDoNothing) {
  struct Case {
    std::string id;
    bool shows;
    bool ends;
  };
  // Ids are matched exactly: "Show" differs from "show" only in case, and neither "quit" nor the
  // empty id may act.
  const Case cases[] = {{"show", true, false}, {"exit", false, true}, {"Show", false, false},
                        {"quit", false, false}, {"", false, false}};
  for (const Case& c : cases) {
    Program program;
    // Starts true, so a case that expects no exit fails if the callback never runs.
    bool ended = true;
    // run_built hands over the built Application, so on_menu_event is called with the raw id and
    // the backend's menu dispatch is bypassed.
    ASSERT_EQ(program.run_built([&](Program& p, Application& app) {
      tellora::on_menu_event(app, c.id);
      EXPECT_EQ(p.backend.window("main")->visible, c.shows) << c.id;
      EXPECT_EQ(p.backend.window("main")->focused, c.shows) << c.id;
      const auto calls = p.backend.calls();
      // Exit is detected by a "quit 0" entry anywhere in the call log.
      ended = std::find(calls.begin(), calls.end(), "quit 0") != calls.end();
    }, {"tellora", "--minimized"}), 0);
    EXPECT_EQ(ended, c.ends) << c.id;
  }
}

// Unlike the previous test, the items are chosen through the backend. This checks that the ids the
// menu was built with are the ones the handler acts on.
TEST(TrayMenu, ChosenItemsReachTheHandlerByTheirIds) {
  Program program;
  ASSERT_EQ(program.run([](Program& p) {
    const ProgramTray tray = program_tray(p.backend);
    p.backend.choose_menu_item(tray.show);
    EXPECT_TRUE(p.backend.window("main")->visible);
    EXPECT_TRUE(p.backend.window("main")->focused);
    p.backend.choose_menu_item(tray.exit);
    // "quit 0" must be the last call at this point, so choosing Exit makes no further request
    // after asking the loop to quit.
    EXPECT_EQ(p.backend.calls().back(), "quit 0");
  }, {"tellora", "--minimized"}), 0);
}

TEST(TrayMenu, ExitThatCannotReachTheLoopStillEndsWithZero) {
  Program program;
  // Making "quit" fail should leave one log line, an "end_process 0" call, and no tray left once
  // the run has finished.
  program.backend.fail("quit", "the loop is gone");
  ASSERT_EQ(program.run([](Program& p) { p.backend.choose_menu_item(program_tray(p.backend).exit); }), 0);
  EXPECT_EQ(program.lines(), std::vector<std::string>{"failed to exit: the loop is gone"});
  const auto calls = program.backend.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "end_process 0"), calls.end());
  EXPECT_TRUE(program.backend.trays().empty()) << "the clean-up removed the icon";
}

// root_ is initialised from folder_, which works only because folder_ is declared first. Each test
// gets its own empty folder.
class LogOnEntry : public ::testing::Test {
 protected:
  test_support::TempFolder folder_;
  const std::filesystem::path root_ = folder_.path();
};

TEST_F(LogOnEntry, IsWrittenAtStartAndStaysAfterExit) {
  const auto file = root_ / "autostart/Tellora.desktop";
  Program program;
  // Points the backend's autostart folder at the temporary root, so the entry is written below it.
  program.backend.use_autostart_folder(root_);
  ASSERT_EQ(program.run([&](Program& p) {
    EXPECT_TRUE(std::filesystem::exists(file)) << "written by the set-up step";
    // Exit is chosen inside the run, and the file is read after run returns. This shows that
    // exiting does not remove the entry.
    p.backend.choose_menu_item(program_tray(p.backend).exit);
  }), 0);
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // value() throws if the executable path cannot be found. The line must end with --minimized so
  // that a log-on start begins hidden.
  const std::string exec = "Exec=" + exec_argument(current_executable().value().string(), true) + " --minimized\n";
  EXPECT_NE(text.find(exec), std::string::npos) << text;
}

TEST_F(LogOnEntry, AFolderThatCannotBeWrittenLeavesTheProgramStartingNormally) {
  // Writes a regular file named "autostart", so that no folder can be made at that path.
  std::ofstream(root_ / "autostart") << "a file where the folder should be";
  Program program;
  program.backend.use_autostart_folder(root_);
  ASSERT_EQ(program.run([](Program& p) {
    EXPECT_TRUE(p.backend.window("main")->visible);
    EXPECT_EQ(p.backend.trays().size(), 1u);
    // After the failed write, the entry counts as not enabled, and no log line is expected.
    EXPECT_EQ(p.outcome("plugin:autostart|is_enabled"), "false");
  }), 0);
  EXPECT_EQ(program.lines(), std::vector<std::string>{});
}

// The entry starts enabled from set-up. disable returns null and deletes the file, and enable
// brings it back, as is_enabled reports after each step.
TEST_F(LogOnEntry, TheAutostartCommandsSwitchItOffAndOn) {
  const auto file = root_ / "autostart/Tellora.desktop";
  Program program;
  program.backend.use_autostart_folder(root_);
  ASSERT_EQ(program.run([&](Program& p) {
    EXPECT_EQ(p.outcome("plugin:autostart|is_enabled"), "true");
    EXPECT_EQ(p.outcome("plugin:autostart|disable"), "null");
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(p.outcome("plugin:autostart|is_enabled"), "false");
    EXPECT_EQ(p.outcome("plugin:autostart|enable"), "null");
    EXPECT_EQ(p.outcome("plugin:autostart|is_enabled"), "true");
  }), 0);
}

}  // namespace
