// Bridge requests from the page, as the program answers them on the fake
// backend: the invoke key, unknown plug-ins and commands, the grant, the
// services' answers.
#include <gtest/gtest.h>

#include "quillmark/shell/invoke_key.hpp"
#include "shell_program_fixture.hpp"

namespace {

using namespace shell_test;

constexpr std::string_view kRefused = "error: Command ";

// Each row is one bridge request answered through outcome. Refusals come first: unknown plug-in,
// unknown command, a sender or command outside the grant, and arguments that are not an object.
// The admitted requests follow, answered by their services.
TEST(Bridge, DecidesEveryRequestInOrder) {
  struct Case {
    const char* what;
    std::string cmd;
    Json args;
    Sender sender;
    std::string expected;
  };
  // This sender has the main labels but a remote web origin; the grant does not cover it.
  const Sender remote{"main", "main", "https://example.com/index.html"};
  // This sender has the same labels and scheme as the page but a different host. It is refused
  // plugin:app|name, which the main page is admitted to, so the grant depends on more of the
  // origin than its scheme.
  const Sender lookalike{"main", "main", "tellora://app.example.com/index.html"};
  // A web view labelled other, carrying an origin of the program's scheme. It is refused the same
  // command main is admitted to, so the grant is also tied to the web view's label.
  const Sender other_window{"other", "other", "tellora://app/index.html"};
  const Case cases[] = {
      {"unknown plug-in", "plugin:nothing|x", {}, main_page(), "error: plugin nothing not found"},
      {"log is not registered", "plugin:log|log", {{"level", 3}, {"message", "m"}}, main_page(),
       "error: plugin log not found"},
      {"unknown command", "plugin:window|fly", {}, main_page(), "error: command fly not found"},
      {"a grant key that is no command", "plugin:fs|scope-app-index", {}, main_page(),
       "error: command scope-app-index not found"},
      {"the program has no own commands", "open_window", {}, main_page(), "error: command open_window not found"},
      {"a real command outside the grant", "plugin:window|show", {{"label", "main"}}, main_page(),
       "error: Command plugin:window|show not allowed by ACL"},
      {"the page's alert", "plugin:dialog|message", {{"message", "Close Error!"}}, main_page(),
       "error: Command plugin:dialog|message not allowed by ACL"},
      {"the page's confirm", "plugin:dialog|confirm", {{"message", "?"}}, main_page(),
       "error: Command plugin:dialog|confirm not allowed by ACL"},
      {"a remote page", "plugin:window|minimize", {{"label", "main"}}, remote,
       "error: Command plugin:window|minimize not allowed by ACL"},
      {"a look-alike origin", "plugin:app|name", {}, lookalike, "error: Command plugin:app|name not allowed by ACL"},
      {"a web view that is not main", "plugin:app|name", {}, other_window,
       "error: Command plugin:app|name not allowed by ACL"},
      {"arguments that are no object", "plugin:app|name", Json::array(), main_page(),
       "error: the arguments of plugin:app|name are not an object"},
      {"admitted", "plugin:app|name", {}, main_page(), "\"Tellora\""},
      {"admitted, outside the file scope", "plugin:fs|read_text_file", {{"path", "x"}}, main_page(),
       "error: command read_text_file: the path x is outside the file scope; this program's file scope admits no path"},
      {"permission check", "plugin:notification|is_permission_granted", {}, main_page(), "true"},
      {"permission request", "plugin:notification|request_permission", {}, main_page(), "\"granted\""},
  };
  // Program starts the shell on the fake backend and runs the lambda inside it; the assertion
  // expects run to return 0.
  Program program;
  ASSERT_EQ(program.run([&](Program& p) {
    // outcome sends one request and returns the answer as text: either a JSON dump or "error: "
    // followed by the message.
    for (const Case& c : cases) EXPECT_EQ(p.outcome(c.cmd, c.args, c.sender), c.expected) << c.what;
  }), 0);
  // lines() holds what the program wrote to its error stream. None of the refusals above writes
  // there; only dropped messages do, as the next tests show.
  EXPECT_EQ(program.lines(), std::vector<std::string>{});
}

// A request carrying no key gets an error answer. A request carrying a wrong key is neither
// answered nor run, and only leaves a line on the error stream.
TEST(Bridge, ARequestWithoutTheKeyIsRefusedAndOneWithAnotherKeyIsDropped) {
  Program program;
  std::string key;
  ASSERT_EQ(program.run([&](Program& p) {
    // The real key is kept so the logged lines can be checked not to contain it.
    key = p.invoke_key();
    // An empty std::string stands for a request without any key.
    auto refused = p.call("plugin:app|name", Json::object(), main_page(), std::string());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->at("error"), "request refused: it carries no invoke key");

    const std::string wrong = "Wrong0Key0Wrong0Key0";
    // The 300 ms timeout bounds the wait for an answer that should never come; call then returns
    // an empty result, which the check below expects.
    auto dropped = p.call("plugin:window|hide", {{"label", "main"}}, main_page(), wrong, std::chrono::milliseconds(300));
    EXPECT_FALSE(dropped) << "never answered";
    // The main window staying visible shows that the hide request was never run, not merely left
    // unanswered.
    EXPECT_TRUE(p.backend.window("main")->visible) << "and never run";
    // Nor a different key of the right form.
    auto drawn = p.call("plugin:app|name", Json::object(), main_page(), draw_invoke_key(),
                        std::chrono::milliseconds(300));
    EXPECT_FALSE(drawn);
  }), 0);
  const auto lines = program.lines();
  // There are two lines, one for the wrong key and one for the drawn key; the request with no key
  // adds none.
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    EXPECT_EQ(line, "bridge request from web view main dropped: its invoke key is not this start's");
    // Neither the real key nor any part of the wrong one may appear in the logged line.
    EXPECT_EQ(line.find(key), std::string::npos);
    EXPECT_EQ(line.find("Wrong0Key0"), std::string::npos);
  }
}

// Messages that do not parse as JSON, or that name no call id, are each dropped with one line, and
// nothing is sent back to the page.
TEST(Bridge, AMessageThatIsNoRequestIsToldOnTheErrorStream) {
  Program program;
  ASSERT_EQ(program.run([](Program& p) {
    p.backend.send_bridge_message(main_page(), "not json");
    // This message is valid JSON and names a command but carries no call id, so it fails on the
    // second reason.
    p.backend.send_bridge_message(main_page(), R"({"cmd":"plugin:app|name"})");
    // pump_until drives the fake backend until both lines have been written before the program is
    // let go.
    p.backend.pump_until([&] { return p.lines().size() == 2; });
  }), 0);
  EXPECT_EQ(program.lines(), (std::vector<std::string>{
                                 "bridge message from web view main dropped: the message is not JSON",
                                 "bridge message from web view main dropped: the message names no call id"}));
  // deliveries() records what was sent back to web views; neither dropped message produced one.
  EXPECT_TRUE(program.backend.deliveries().empty());
}

// Rows run in sequence against one program, so later rows see the effects of earlier ones: after
// minimize, is_minimized is true. For monitor_from_point, x 2000 falls inside FAKE-2, which starts
// at x 1920 and is 1280 wide, while x -5 lies on no monitor and gives null.
TEST(WindowService, AnswersFromTheWindowAndCarriesOutItsRequests) {
  struct Case {
    std::string cmd;
    Json args;
    std::string expected;
  };
  const Json main_label = {{"label", "main"}};
  const Case cases[] = {
      {"plugin:window|inner_size", main_label, R"({"height":750,"width":1020})"},
      {"plugin:window|outer_size", main_label, R"({"height":750,"width":1020})"},
      {"plugin:window|inner_position", main_label, R"({"x":450,"y":165})"},
      {"plugin:window|scale_factor", main_label, "1.0"},
      {"plugin:window|title", main_label, "\"Tellora Quillmark\""},
      {"plugin:window|is_visible", main_label, "true"},
      {"plugin:window|is_resizable", main_label, "false"},
      {"plugin:window|is_decorated", main_label, "false"},
      {"plugin:window|is_minimizable", main_label, "true"},
      {"plugin:window|is_maximized", main_label, "false"},
      {"plugin:window|theme", main_label, "\"light\""},
      {"plugin:window|get_all_windows", {}, R"(["main"])"},
      {"plugin:window|cursor_position", {}, R"({"x":10,"y":20})"},
      {"plugin:window|primary_monitor", {}, R"("FAKE-1")"},
      {"plugin:window|current_monitor", main_label, R"("FAKE-1")"},
      {"plugin:window|monitor_from_point", {{"x", 2000}, {"y", 10}}, R"("FAKE-2")"},
      {"plugin:window|monitor_from_point", {{"x", -5}, {"y", 10}}, "null"},
      {"plugin:window|monitor_from_point", {{"x", "left"}, {"y", 10}},
       "error: command monitor_from_point: argument `x` must be a number"},
      {"plugin:window|is_focused", {{"label", "nowhere"}}, "error: window nowhere not found"},
      {"plugin:window|internal_toggle_maximize", {}, "null"},
      {"plugin:window|is_maximized", main_label, "false"},
      {"plugin:window|start_dragging", {}, "null"},
      {"plugin:window|minimize", main_label, "null"},
      {"plugin:window|is_minimized", main_label, "true"},
      {"plugin:webview|get_all_webviews", {}, R"(["main"])"},
      {"plugin:webview|webview_size", main_label, R"({"height":750,"width":1020})"},
      {"plugin:webview|webview_position", main_label, R"({"x":0,"y":0})"},
      {"plugin:webview|internal_toggle_devtools", main_label, "null"},
  };
  Program program;
  ASSERT_EQ(program.run([&](Program& p) {
    for (const Case& c : cases) {
      std::string got = p.outcome(c.cmd, c.args);
      // Monitors are told by name here; their shape is checked below.
      if (got.starts_with("{\"name\"")) got = Json::parse(got).at("name").dump();
      EXPECT_EQ(got, c.expected) << c.cmd << " " << c.args.dump();
    }
    // available_monitors lists both monitors. The second is compared whole: its work area equals
    // its full bounds, and its scale factor is 1.5.
    auto monitors = Json::parse(p.outcome("plugin:window|available_monitors"));
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_EQ(monitors[1], (Json{{"name", "FAKE-2"},
                                 {"position", {{"x", 1920}, {"y", 0}}},
                                 {"size", {{"width", 1280}, {"height", 1024}}},
                                 {"workArea", {{"position", {{"x", 1920}, {"y", 0}}}, {"size", {{"width", 1280}, {"height", 1024}}}}},
                                 {"scaleFactor", 1.5}}));
  }), 0);
  // The fake backend logs each window request it receives; start_dragging and minimize must reach
  // it for main, not only be answered with null.
  auto calls = program.backend.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "request main start_dragging"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "request main minimize"), calls.end());
}

// The app service answers from the program's fixed identity and from the fake backend's framework
// version. bundle_type has no value here, and register_listener answers null.
TEST(AppService, TellsWhoTheProgramIs) {
  Program program;
  ASSERT_EQ(program.run([](Program& p) {
    EXPECT_EQ(p.outcome("plugin:app|version"), "\"1.0.1\"");
    EXPECT_EQ(p.outcome("plugin:app|identifier"), "\"com.norvane.tellora\"");
    EXPECT_EQ(p.outcome("plugin:app|framework_version"), "\"fake 1.0\"");
    EXPECT_EQ(p.outcome("plugin:app|bundle_type"), "null");
    EXPECT_EQ(p.outcome("plugin:app|register_listener", {{"event", "x"}, {"handler", 1}}), "null");
  }), 0);
}

// Each row calls plugin:path with the given command. In the first join, "/a" plus "b/../c" gives
// "/a/c", and the later "/d.txt" is appended rather than starting over, giving "/a/c/d.txt". An
// empty list gives ".". Named folders resolve under the fake home.
TEST(PathService, AnswersPathQuestions) {
  struct Case {
    std::string cmd;
    Json args;
    std::string expected;
  };
  const Case cases[] = {
      {"basename", {{"path", "/a/b/report.json"}}, "\"report.json\""},
      {"basename", {{"path", "/a/b/report.json"}, {"ext", ".json"}}, "\"report\""},
      {"basename", {{"path", "/a/b/"}}, "\"b\""},
      {"dirname", {{"path", "/a/b/report.json"}}, "\"/a/b\""},
      {"dirname", {{"path", "report.json"}}, "error: command dirname: report.json has no parent"},
      {"extname", {{"path", "/a/b/report.json"}}, "\"json\""},
      {"extname", {{"path", "/a/b/report"}}, "error: command extname: /a/b/report has no extension"},
      {"is_absolute", {{"path", "/a"}}, "true"},
      {"is_absolute", {{"path", "a/b"}}, "false"},
      {"join", {{"paths", {"/a", "b/../c", "/d.txt"}}}, "\"/a/c/d.txt\""},
      {"join", {{"paths", Json::array()}}, "\".\""},
      {"join", {{"paths", {"a", 3}}}, "error: command join: argument `paths` must be a list of texts"},
      {"normalize", {{"path", "/a/./b/../c"}}, "\"/a/c\""},
      {"resolve", {{"paths", {"/x", "y", "../z"}}}, "\"/x/z\""},
      {"resolve_directory", {{"directory", "appConfig"}, {"path", "a/b"}}, "\"/fake/home/.config/com.norvane.tellora/a/b\""},
      {"resolve_directory", {{"directory", "home"}}, "\"/fake/home\""},
      {"resolve_directory", {{"directory", "video"}}, "error: command resolve_directory: this system has no video folder"},
      {"resolve_directory", {{"directory", "attic"}}, "error: command resolve_directory: unknown folder attic"},
      {"resolve_directory", {{"directory", "home"}, {"path", "/etc"}},
       "error: command resolve_directory: the path must be relative to the folder"},
      {"basename", Json::object(), "error: command basename: argument `path` must be a text"},
  };
  Program program;
  ASSERT_EQ(program.run([&](Program& p) {
    for (const Case& c : cases) EXPECT_EQ(p.outcome("plugin:path|" + c.cmd, c.args), c.expected) << c.cmd << " " << c.args.dump();
    // The expected value comes from data_folder(), the local data folder this program was given.
    EXPECT_EQ(p.outcome("plugin:path|resolve_directory", {{"directory", "appLocalData"}}),
              Json(p.data_folder().string()).dump());
  }), 0);
}

TEST(EventService, CallsThePagesListenersBack) {
  Program program;
  ASSERT_EQ(program.run([](Program& p) {
    // The handler number is the page's callback id; each listener call carries it under
    // "callback", with the listener id inside the payload.
    const std::string id = p.outcome("plugin:event|listen", {{"event", "saved"}, {"handler", 7}});
    ASSERT_EQ(id, "1");
    EXPECT_EQ(p.outcome("plugin:event|listen", {{"event", "saved"}, {"target", "other"}, {"handler", 8}}), "2");
    EXPECT_EQ(p.outcome("plugin:event|emit", {{"event", "saved"}, {"payload", {{"n", 3}}}}), "null");
    EXPECT_EQ(p.outcome("plugin:event|emit_to", {{"target", {{"label", "main"}}}, {"event", "saved"}}), "null");
    EXPECT_EQ(p.outcome("plugin:event|unlisten", {{"event", "saved"}, {"eventId", 1}}), "null");
    EXPECT_EQ(p.outcome("plugin:event|emit", {{"event", "saved"}}), "null");
    // Event names are checked for their characters, so a space or '!' makes emit fail with this
    // message.
    EXPECT_EQ(p.outcome("plugin:event|emit", {{"event", "bad name!"}}),
              "error: command emit: event names hold only letters, digits, '-', '/', ':' and '_'");

    std::vector<Json> callbacks;
    // Only deliveries carrying a callback field are listener calls; every other delivery is
    // skipped.
    for (const auto& d : p.backend.deliveries()) {
      Json m = Json::parse(d.message);
      if (m.contains("callback")) callbacks.push_back(m);
    }
    // emit: both listeners; emit_to main: only the one without a target of
    // its own; emit after unlisten: the one left.
    EXPECT_EQ(callbacks, (std::vector<Json>{
                             {{"callback", 7}, {"payload", {{"event", "saved"}, {"id", 1}, {"payload", {{"n", 3}}}}}},
                             {{"callback", 8}, {"payload", {{"event", "saved"}, {"id", 2}, {"payload", {{"n", 3}}}}}},
                             {{"callback", 7}, {"payload", {{"event", "saved"}, {"id", 1}, {"payload", nullptr}}}},
                             {{"callback", 8}, {"payload", {{"event", "saved"}, {"id", 2}, {"payload", nullptr}}}},
                         }));
  }), 0);
}

}  // namespace
