// The program on the fake backend: start order and registry, the set-up
// step, a later start, close-to-hide, the window requests' main-thread rule.
#include <gtest/gtest.h>

#include <thread>

#include "shell_program_fixture.hpp"

namespace {

using namespace shell_test;

// Gives the script names of window "main" in page order; the window must exist, since it is
// dereferenced unchecked.
std::vector<std::string> script_names(const FakeBackend& backend) {
  std::vector<std::string> names;
  const auto window = backend.window("main");
  for (const PageScript& s : window->page.scripts) names.push_back(s.name);
  return names;
}

// The instance is claimed before start, and the log-on start object is made before the loop.
// Inside the loop the window is created, log-on start is enabled, and the window is shown. The
// menu items come before their menu, and the menu before the tray icon. The final quit 0 comes
// from the fixture's after_ready hook.
TEST(Start, RunsItsStepsInOrderAndShowsTheWindow) {
  Program program;
  EXPECT_EQ(program.run(), 0);
  EXPECT_EQ(program.backend.calls(),
            (std::vector<std::string>{"claim_instance com.norvane.tellora", "start", "logon_start Tellora", "run_loop",
                                      "create_window main", "logon enable", "request main show",
                                      "create_menu_item Show Tellora", "create_menu_item Exit", "create_menu",
                                      "set_menu_items", "create_tray Tellora Quillmark", "quit 0"}));
  // A normal start reports no diagnostic lines.
  EXPECT_EQ(program.lines(), std::vector<std::string>{});

  auto start = program.backend.start_options();
  ASSERT_TRUE(start);
  EXPECT_EQ(start->application_name, "Tellora");
  EXPECT_EQ(start->origin.text(), "tellora://app");
  // The fixture pointed the backend's local data folder at data_root(), so this is
  // data_root()/com.norvane.tellora.
  EXPECT_EQ(start->data_folder, program.data_folder());

  auto window = program.backend.window("main");
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->visible);
  EXPECT_EQ(window->page.start_url, "tellora://app/index.html");
}

// Script 0 is the bridge core, and scripts 1..n are the context's global scripts in their order,
// followed by the plug-ins' scripts and the program's own.
TEST(Start, PutsThePageScriptsInTheirOrderWithTheBridgeFilledIn) {
  Program program;
  ASSERT_EQ(program.run(), 0);
  EXPECT_EQ(script_names(program.backend),
            (std::vector<std::string>{"bridge-core", "global-api-0", "global-api-1", "global-api-2", "global-api-3",
                                      "global-api-4", "global-api-5", "global-api-6", "plugin-shell",
                                      "plugin-notification", "plugin-dialog", "drag-region", "print",
                                      "storage-journal"}));
  const auto scripts = program.backend.window("main")->page.scripts;
  const AppContext context = build_context(embedded_asset_table());
  for (std::size_t i = 0; i < context.global_scripts.size(); ++i)
    EXPECT_EQ(scripts[1 + i].source, context.global_scripts[i]) << i;

  const std::string& core = scripts[0].source;
  // The core's placeholder must have been replaced with the filled-in configuration.
  EXPECT_EQ(core.find("__QUILLMARK_BRIDGE_CONFIG__"), std::string::npos);
  for (std::string_view part : {R"("os":"fake")", R"("scheme":"tellora")", R"("windowLabel":"main")",
                                R"("webviewLabel":"main")"})
    EXPECT_NE(core.find(part), std::string::npos) << part;
  // Twenty characters, matching the length the fixture cuts after the "invokeKey" marker.
  EXPECT_EQ(program.invoke_key().size(), 20u);
  // The window "main" is the one the program prints: the cheque leaf.
  EXPECT_EQ(program.backend.window("main")->page.printing, (PrintSetup{178, 90}));
}

// Plug-ins keep their registration order, and the autostart plug-in is last with settings carrying
// the --minimized argument.
TEST(Start, RegistersThePlugInsInOrder) {
  Builder builder = tellora::make_builder();
  std::vector<std::string> names;
  for (const BridgePlugin& p : builder.plugins()) names.push_back(p.name());
  EXPECT_EQ(names, (std::vector<std::string>{"shell", "notification", "fs", "dialog", "autostart"}));
  EXPECT_EQ(builder.plugins().back().settings, (Json{{"args", {"--minimized"}}}));
  EXPECT_TRUE(builder.has_setup());
  EXPECT_EQ(builder.window_event_handler_count(), 1u);
}

// Registering a name again drops the earlier plug-in and appends the new one, so shell moves from
// first to last with the later init_script.
TEST(Registry, ASecondPlugInOfTheSameNameReplacesTheFirstAtTheEnd) {
  Builder builder;
  builder.plugin(shell_plugin()).plugin(notification_plugin()).plugin(fs_plugin());
  BridgePlugin again = shell_plugin();
  again.init_script = "/* the later one */";
  builder.plugin(std::move(again));
  std::vector<std::string> names;
  for (const BridgePlugin& p : builder.plugins()) names.push_back(p.name());
  EXPECT_EQ(names, (std::vector<std::string>{"notification", "fs", "shell"}));
  EXPECT_EQ(builder.plugins().back().init_script, "/* the later one */");
}

// build() refuses a plug-in named after one of the shell's own services, and returns the error
// instead of an application.
TEST(Registry, APlugInMayNotTakeTheNameOfTheShellsOwnServices) {
  FakeBackend backend;
  Builder builder;
  builder.origin({"tellora", "app"});
  builder.plugin(BridgePlugin{Service("window", {}), "", Json::object()});
  auto app = builder.build(build_context(embedded_asset_table()), backend, CommandLine());
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), "plugin window has the name of one of the shell's own services");
}

// Only the exact argument "--minimized", anywhere after the program name, starts hidden. Other
// case, a suffix, a shorter form or a leading space all show the window.
TEST(SetupStep, ShowsTheWindowUnlessTheStartIsMinimized) {
  struct Case {
    std::vector<std::string> args;
    bool shown;
  };
  const Case cases[] = {
      {{"tellora"}, true},
      {{"tellora", "--minimized"}, false},
      {{"tellora", "--verbose", "--minimized", "x"}, false},
      {{"tellora", "--MINIMIZED"}, true},
      {{"tellora", "--minimized=1"}, true},
      {{"tellora", "--minimize"}, true},
      {{"tellora", " --minimized"}, true},
  };
  for (const Case& c : cases) {
    Program program;
    ASSERT_EQ(program.run({}, c.args), 0);
    // The trace prints the last argument, which tells the cases apart.
    EXPECT_EQ(program.backend.window("main")->visible, c.shown) << c.args.back();
  }
}

// A secondary instance builds nothing. It sends "show" to the primary unless started with
// --minimized, in which case it sends nothing, and it ends with 0.
TEST(SecondStart, ShowsTheRunningProgramOrNothingAndEnds) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {{"tellora"}, {"claim_instance com.norvane.tellora", "message_primary show"}},
      {{"tellora", "--minimized"}, {"claim_instance com.norvane.tellora"}},
  };
  for (const Case& c : cases) {
    Program program;
    program.backend.set_instance_role(InstanceRole::secondary);
    EXPECT_EQ(program.run({}, c.args), 0);
    EXPECT_EQ(program.backend.calls(), c.calls) << "nothing is built or started";
  }
}

// The run starts minimized and then hides again, so only the "show" message can make the window
// visible and focused. An unknown message yields one diagnostic line and nothing else.
TEST(SecondStart, TheRunningProgramShowsAndFocusesItsWindow) {
  Program program;
  ASSERT_EQ(program.run([](Program& p) {
    ASSERT_TRUE(p.backend.request("main", WindowRequest::hide));
    p.backend.send_instance_message("show");
    auto window = p.backend.window("main");
    EXPECT_TRUE(window->visible);
    EXPECT_TRUE(window->focused);
    p.backend.send_instance_message("something else");
  }, {"tellora", "--minimized"}), 0);
  EXPECT_EQ(program.lines(), std::vector<std::string>{"a later start asked for something unknown; ignored"});
}

// Both the system's close and the page's close command only hide the window; it is never
// destroyed.
TEST(CloseToHide, EveryCloseRequestHidesTheWindowAndKeepsIt) {
  Program program;
  ASSERT_EQ(program.run([](Program& p) {
    // The system's close (the window manager, Alt+F4).
    p.backend.system_close("main");
    auto window = p.backend.window("main");
    EXPECT_FALSE(window->visible);
    EXPECT_FALSE(window->destroyed);
    // The page's close button: hide, then close.
    ASSERT_TRUE(p.backend.request("main", WindowRequest::show));
    EXPECT_EQ(p.outcome("plugin:window|hide", {{"label", "main"}}), "null");
    EXPECT_EQ(p.outcome("plugin:window|close", {{"label", "main"}}), "null");
    window = p.backend.window("main");
    EXPECT_FALSE(window->visible);
    EXPECT_FALSE(window->destroyed);
  }), 0);
}

// Requests from a worker are posted and carried out on the main thread in their order. The
// snapshot blocks the worker until the main thread runs it.
TEST(WindowRequests, FromAWorkerAreCarriedOutOnTheMainThreadInOrder) {
  Program program;
  ASSERT_EQ(program.run([](Program& p) {
    std::vector<Status> results;
    std::optional<Result<WindowSnapshot>> read;
    std::thread worker([&] {
      results.push_back(p.backend.request("main", WindowRequest::hide));
      results.push_back(p.backend.request("main", WindowRequest::show));
      results.push_back(p.backend.request("main", WindowRequest::minimize));
      read.emplace(p.backend.snapshot("main"));  // answered only once the main thread reads it
    });
    // The main thread must pump here; without that, the worker's posted requests would never run
    // and its snapshot would never return.
    p.backend.pump_until([&] { return read.has_value(); });
    worker.join();
    for (const Status& s : results) EXPECT_TRUE(s);
    ASSERT_TRUE(read && read->ok());
    EXPECT_TRUE(read->value().minimized);
    auto calls = p.backend.calls();
    // Only the last four calls are compared, since the start's own calls come before them.
    const std::vector<std::string> tail(calls.end() - 4, calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"request main hide", "request main show", "request main minimize",
                                              "snapshot main"}));
  }), 0);

  // After the loop has ended nothing can be posted any more.
  std::optional<Status> late;
  std::optional<Result<WindowSnapshot>> late_read;
  // Once the loop has ended, posting fails at once, so this worker finishes without anything
  // pumping.
  std::thread worker([&] {
    late.emplace(program.backend.request("main", WindowRequest::show));
    late_read.emplace(program.backend.snapshot("main"));
  });
  worker.join();
  ASSERT_FALSE(*late);
  EXPECT_EQ(late->error(), "the event loop has ended");
  ASSERT_FALSE(late_read->ok());
  EXPECT_EQ(late_read->error(), "the event loop has ended");
}

// A snapshot still queued when the loop ends is answered with an error, so the waiting reader is
// released.
TEST(WindowRequests, AReaderWaitingWhenTheLoopEndsGetsAnError) {
  Program program;
  std::optional<Result<WindowSnapshot>> read;
  std::thread reader;
  ASSERT_EQ(program.run([&](Program& p) {
    // The reader posts its read; the loop ends before running it.
    reader = std::thread([&] { read.emplace(p.backend.snapshot("main")); });
    // The pause gives the reader time to post its read before the script returns and the loop
    // quits.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }), 0);
  reader.join();
  ASSERT_TRUE(read);
  ASSERT_FALSE(read->ok());
  EXPECT_EQ(read->error(), "the event loop has ended");
}

// An unknown label fails for requests and snapshots alike.
TEST(WindowRequests, NameAKnownWindowAndKeepItsOptions) {
  Program program;
  ASSERT_EQ(program.run([](Program& p) {
    EXPECT_EQ(p.backend.request("other", WindowRequest::show).error(), "window other not found");
    EXPECT_EQ(p.backend.snapshot("other").error(), "window other not found");
    // "main" cannot be resized: toggling its maximized state does nothing.
    EXPECT_TRUE(p.backend.request("main", WindowRequest::toggle_maximize));
    EXPECT_FALSE(p.backend.window("main")->maximized);
  }), 0);
  // toggle_maximize on the non-resizable window reports success, but it never reaches the backend
  // as a call.
  for (const std::string& call : program.backend.calls()) EXPECT_NE(call, "request main toggle_maximize");
}

}  // namespace
