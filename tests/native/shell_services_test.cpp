// The services of the remaining granted keys as the page of window "main"
// reaches them on the fake backend: no file through any path, addresses
// only in the system's handler, desktop notifications, and the page's own
// images, menus and icons, which never reach the program's own.
#include <gtest/gtest.h>

#include "shell_program_fixture.hpp"

namespace {

using namespace shell_test;

// Builds the text Program::outcome returns for a refusal, with its "error: " prefix; the file
// scope admits no path at all.
std::string refused(const std::string& command, const std::string& path) {
  return "error: command " + command + ": the path " + path +
         " is outside the file scope; this program's file scope admits no path";
}

// Six commands are each tried with seven paths: absolute, relative, traversal, the program's own
// data folder and a file inside it, a file URL, and an empty path. Every pair gets the same
// refusal.
TEST(FileScope, EveryPathIsRefusedWhicheverCommandNamesIt) {
  Program program;
  const std::string data_folder = program.data_folder().string();
  const std::string paths[] = {"/etc/passwd", "notes.txt", "../../etc/passwd", data_folder,
                               data_folder + "/Local Storage/leveldb/CURRENT", "file:///etc/passwd", ""};
  const std::string commands[] = {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines"};
  ASSERT_EQ(program.run([&](Program& p) {
    for (const std::string& command : commands)
      for (const std::string& path : paths)
        EXPECT_EQ(p.outcome("plugin:fs|" + command, {{"path", path}}), refused(command, path)) << command << " " << path;
    // Nor through an image or an icon.
    EXPECT_EQ(p.outcome("plugin:image|from_path", {{"path", "/etc/passwd"}}), refused("from_path", "/etc/passwd"));
    EXPECT_EQ(p.outcome("plugin:tray|new", {{"options", {{"icon", "/root/.ssh/id_rsa"}}}}),
              refused("new", "/root/.ssh/id_rsa"));
    EXPECT_EQ(p.outcome("plugin:menu|new", {{"kind", "Icon"}, {"options", {{"icon", data_folder}}}}),
              refused("new", data_folder));
    EXPECT_EQ(p.outcome("plugin:tray|set_temp_dir_path", {{"path", "/tmp"}}), refused("set_temp_dir_path", "/tmp"));
    // No file was ever opened.
    EXPECT_EQ(p.outcome("plugin:fs|read_text_file_lines_next", {{"rid", 1}}),
              "error: command read_text_file_lines_next: resource 1 is not an open file");
    // A path that is not text fails the argument's type check, which reports a type error rather
    // than a scope refusal.
    EXPECT_EQ(p.outcome("plugin:fs|read_file", {{"path", 3}}),
              "error: command read_file: argument `path` must be a text");
  }), 0);
}

// Only http, https, mailto and tel open, and the scheme matches in any case. A file or javascript
// address is refused by scheme, and so is https with an empty host. A bare path or a space is not
// an address, and choosing a program with "with" is refused.
TEST(ShellService, OpensOnlyWebMailAndTelephoneAddressesAndRunsNothing) {
  struct Case {
    Json args;
    std::string expected;
  };
  const Case cases[] = {
      {{{"path", "https://example.com/help?a=1"}}, "null"},
      {{{"path", "HTTP://Example.com/"}}, "null"},
      {{{"path", "mailto:office@example.com"}}, "null"},
      {{{"path", "tel:+94112345678"}}, "null"},
      {{{"path", "file:///etc/passwd"}},
       "error: command open: only http, https, mailto and tel addresses are opened, not file:///etc/passwd"},
      {{{"path", "javascript:alert(1)"}},
       "error: command open: only http, https, mailto and tel addresses are opened, not javascript:alert(1)"},
      {{{"path", "/usr/bin/xterm"}}, "error: command open: /usr/bin/xterm is not an address"},
      {{{"path", "https://exa mple.com"}}, "error: command open: https://exa mple.com is not an address"},
      {{{"path", "https:///no-host"}},
       "error: command open: only http, https, mailto and tel addresses are opened, not https:///no-host"},
      {{{"path", "https://example.com"}, {"with", "firefox"}},
       "error: command open: an address opens in the system's default handler; no other program can be chosen"},
  };
  Program program;
  ASSERT_EQ(program.run([&](Program& p) {
    for (const Case& c : cases) EXPECT_EQ(p.outcome("plugin:shell|open", c.args), c.expected) << c.args.dump();
    // execute is not granted at all, so the access check rejects it before any service runs.
    EXPECT_EQ(p.outcome("plugin:shell|execute", {{"program", "sh"}, {"args", {"-c", "true"}}}),
              "error: Command plugin:shell|execute not allowed by ACL");
  }), 0);
  EXPECT_EQ(program.backend.opened_urls(), (std::vector<std::string>{"https://example.com/help?a=1", "http://example.com/",
                                                                     "mailto:office@example.com", "tel:+94112345678"}));
}

TEST(NotificationService, ShowsExactlyTheTitleAndBodyUnderTheIdentifier) {
  Program program;
  // The body mixes non-ASCII text with &, < and >, which must arrive unchanged.
  const std::string body = "අද දින Smith & Sons <Ltd> වෙත (Rs. 1,250.00) චෙක්පත නිකුත් කිරීමට ඇත!";
  ASSERT_EQ(program.run([&](Program& p) {
    EXPECT_EQ(p.outcome("plugin:notification|notify", {{"options", {{"title", "Tellora Reminder!"}, {"body", body}}}}),
              "null");
    // A missing title fails, and so does a missing options object, each with its own text.
    EXPECT_EQ(p.outcome("plugin:notification|notify", {{"options", {{"body", "no title"}}}}),
              "error: command notify: argument `options.title` must be a text");
    EXPECT_EQ(p.outcome("plugin:notification|notify", Json::object()),
              "error: command notify: argument `options` must be an object with a title");
  }), 0);
  const auto shown = program.backend.notifications();
  // Only the first, valid call reached the backend.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].app_identity, "com.norvane.tellora");
  EXPECT_EQ(shown[0].title, "Tellora Reminder!");
  EXPECT_EQ(shown[0].body, body);
}

TEST(NotificationService, WithoutANotificationServiceTheCommandFails) {
  Program program;
  // Makes the backend's notify fail; the command returns that text after its own prefix.
  program.backend.fail("notify", "no desktop notification service answers on the session bus");
  ASSERT_EQ(program.run([](Program& p) {
    EXPECT_EQ(p.outcome("plugin:notification|notify", {{"options", {{"title", "T"}, {"body", "B"}}}}),
              "error: command notify: no desktop notification service answers on the session bus");
  }), 0);
}

// On a desktop, permission queries answer granted, lists are empty, and cancelling, removing or
// registering succeeds. Channels and action types are unsupported.
TEST(NotificationService, TheOtherKeysAnswerForADesktop) {
  struct Case {
    std::string command;
    Json args;
    std::string expected;
  };
  const Case cases[] = {
      {"is_permission_granted", {}, "true"},
      {"request_permission", {}, "\"granted\""},
      {"permission_state", {}, "\"granted\""},
      {"check_permissions", {}, "\"granted\""},
      {"get_active", {}, "[]"},
      {"get_pending", {}, "[]"},
      {"list_channels", {}, "[]"},
      {"cancel", {{"notifications", {1, 2}}}, "null"},
      {"remove_active", {}, "null"},
      {"register_listener", {{"event", "actionPerformed"}, {"handler", 4}}, "null"},
      {"show", {{"options", {{"title", "shown"}}}}, "null"},
      {"batch", {{"notifications", {{{"title", "one"}}, {{"title", "two"}}}}}, "null"},
      {"create_channel", {{"id", "due"}}, "error: command create_channel of plugin notification is not supported on this platform"},
      {"delete_channel", {{"id", "due"}}, "error: command delete_channel of plugin notification is not supported on this platform"},
      {"register_action_types", {}, "error: command register_action_types of plugin notification is not supported on this platform"},
  };
  Program program;
  ASSERT_EQ(program.run([&](Program& p) {
    for (const Case& c : cases) EXPECT_EQ(p.outcome("plugin:notification|" + c.command, c.args), c.expected) << c.command;
  }), 0);
  std::vector<std::string> titles;
  for (const auto& n : program.backend.notifications()) titles.push_back(n.title);
  // show adds one notification and batch adds its two, in order.
  EXPECT_EQ(titles, (std::vector<std::string>{"shown", "one", "two"}));
}

TEST(ImageService, HoldsThePagesImagesByResourceId) {
  Program program;
  // The decoder used by from_bytes: exactly three bytes make one opaque pixel, and anything else
  // fails.
  program.backend.image_reader = [](std::span<const std::uint8_t> bytes) -> Result<Image> {
    if (bytes.size() != 3) return failure("not an image");
    return Image{{bytes[0], bytes[1], bytes[2], 255}, 1, 1};
  };
  ASSERT_EQ(program.run([](Program& p) {
    // new answers with the rid as a JSON number, so stoi reads it back.
    const std::string rid = p.outcome("plugin:image|new", {{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 2}, {"height", 1}});
    EXPECT_EQ(p.outcome("plugin:image|size", {{"rid", std::stoi(rid)}}), R"({"height":1,"width":2})");
    EXPECT_EQ(p.outcome("plugin:image|rgba", {{"rid", std::stoi(rid)}}), "[1,2,3,4,5,6,7,8]");
    const std::string decoded = p.outcome("plugin:image|from_bytes", {{"bytes", {9, 8, 7}}});
    EXPECT_EQ(p.outcome("plugin:image|rgba", {{"rid", std::stoi(decoded)}}), "[9,8,7,255]");
    EXPECT_EQ(p.outcome("plugin:image|from_bytes", {{"bytes", {1}}}), "error: command from_bytes: not an image");
    // Two by one pixels need 2*1*4 = 8 bytes of RGBA.
    EXPECT_EQ(p.outcome("plugin:image|new", {{"rgba", {1, 2, 3}}, {"width", 2}, {"height", 1}}),
              "error: command new: an image of 2 by 1 pixels has 8 bytes of RGBA, not 3");
    EXPECT_EQ(p.outcome("plugin:image|new", {{"rgba", Json::array()}, {"width", 0}, {"height", 0}}),
              "error: command new: an image is 1 to 4096 pixels wide and high, not 0 by 0");
    EXPECT_EQ(p.outcome("plugin:image|size", {{"rid", 99}}), "error: command size: resource 99 is not an image");
    // After closing, the rid no longer names an image.
    EXPECT_EQ(p.outcome("plugin:resources|close", {{"rid", std::stoi(rid)}}), "null");
    EXPECT_EQ(p.outcome("plugin:image|size", {{"rid", std::stoi(rid)}}),
              "error: command size: resource " + rid + " is not an image");
  }), 0);
}

TEST(MenuService, BuildsThePagesMenusAndCallsItsHandlerForChosenItems) {
  Program program;
  ASSERT_EQ(program.run([](Program& p) {
    // new answers [rid, id]; the nested item "deep" is not a top-level entry.
    const Json made = Json::parse(p.outcome(
        "plugin:menu|new",
        {{"kind", "Menu"},
         {"handler", 21},
         {"options", {{"id", "page-menu"},
                      {"items", {{{"id", "open"}, {"text", "Open"}},
                                 {{"id", "wrap"}, {"text", "Wrap"}, {"checked", true}},
                                 {{"item", "Separator"}},
                                 {{"id", "more"}, {"text", "More"}, {"items", {{{"id", "deep"}, {"text", "Deep"}}}}}}}}}}));
    ASSERT_TRUE(made.is_array()) << made;
    const int menu = made[0].get<int>();
    EXPECT_EQ(made[1], "page-menu");
    // Four top-level entries: the item, the check, the separator and the submenu.
    const Json items = Json::parse(p.outcome("plugin:menu|items", {{"rid", menu}, {"kind", "Menu"}}));
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[1]["kind"], "Check");
    EXPECT_EQ(items[3]["kind"], "Submenu");
    const int wrap = items[1]["rid"].get<int>();
    // get also finds items nested inside submenus; an unknown id gives null.
    EXPECT_EQ(Json::parse(p.outcome("plugin:menu|get", {{"rid", menu}, {"id", "deep"}}))["kind"], "MenuItem");
    EXPECT_EQ(p.outcome("plugin:menu|get", {{"rid", menu}, {"id", "nowhere"}}), "null");

    struct Step {
      std::string command;
      Json args;
      std::string expected;
    };
    // The steps run in order, and each depends on the state the previous ones left.
    const Step steps[] = {
        {"is_checked", {{"rid", wrap}}, "true"},
        {"set_checked", {{"rid", wrap}, {"checked", false}}, "null"},
        {"is_checked", {{"rid", wrap}}, "false"},
        {"set_text", {{"rid", wrap}, {"text", "Wrap lines"}}, "null"},
        {"text", {{"rid", wrap}}, "\"Wrap lines\""},
        {"set_enabled", {{"rid", wrap}, {"enabled", false}}, "null"},
        {"is_enabled", {{"rid", wrap}, {"kind", "Check"}}, "false"},
        {"is_checked", {{"rid", items[0]["rid"]}}, "error: command is_checked: not for a MenuItem"},
        {"text", {{"rid", wrap}, {"kind", "MenuItem"}}, "error: command text: resource " + std::to_string(wrap) + " is a Check, not a MenuItem"},
        {"append", {{"rid", menu}, {"items", {menu, "Menu"}}},
         "error: command append: a Menu cannot be an entry of another menu; a Submenu can"},
        {"append", {{"rid", items[3]["rid"]}, {"items", {items[3]["rid"], "Submenu"}}},
         "error: command append: a submenu cannot hold itself"},
        {"new", {{"kind", "Predefined"}, {"options", {{"item", "Quit"}}}},
         "error: command new: of the predefined menu items this program offers only \"Separator\""},
        {"remove_at", {{"rid", menu}, {"position", 2}}, ""},  // the separator; its descriptor is checked below
        {"insert", {{"rid", menu}, {"items", {{"text", "Top"}}}, {"position", 9}},
         "error: command insert: position 9 is past the end of the menu (3 entries)"},
        {"popup", {{"rid", menu}}, "null"},
        {"popup", {{"rid", menu}, {"window", "other"}}, "error: window other not found"},
        {"set_as_window_menu", {{"rid", menu}}, "error: command set_as_window_menu: this program's windows carry no menu bar"},
        {"set_as_help_menu_for_nsapp", {{"rid", menu}},
         "error: command set_as_help_menu_for_nsapp of plugin menu is not supported on this platform"},
    };
    for (const Step& s : steps) {
      const std::string got = p.outcome("plugin:menu|" + s.command, s.args);
      // An empty expectation marks remove_at, which answers with the removed entry's descriptor;
      // the separator's kind is Predefined.
      if (s.expected.empty()) EXPECT_EQ(Json::parse(got)["kind"], "Predefined") << got;
      else EXPECT_EQ(got, s.expected) << s.command << " " << s.args.dump();
    }
    // With the separator gone, three entries remain, which is also the count in the insert error.
    EXPECT_EQ(Json::parse(p.outcome("plugin:menu|items", {{"rid", menu}})).size(), 3u);

    // A chosen item of the page's menu calls the page's handler with its id.
    const NativeId open = p.backend.item_with_text("Open");
    ASSERT_NE(open, 0u);
    p.backend.choose_menu_item(open);
    const auto deliveries = p.backend.deliveries();
    // The chosen item is delivered to handler 21 with the item's id as payload.
    EXPECT_EQ(Json::parse(deliveries.back().message), (Json{{"callback", 21}, {"payload", "open"}}));
  }), 0);
}

TEST(TrayService, ThePagesIconsLiveApartFromTheProgramsOwn) {
  Program program;
  ASSERT_EQ(program.run([](Program& p) {
    // The program's own icon is the first tray, made in the set-up step.
    const NativeId own = p.backend.trays().at(0);
    // The program's icon is none of the page's resources.
    EXPECT_EQ(p.outcome("plugin:tray|get_by_id", {{"id", "app-tray-1"}}), "null");
    EXPECT_EQ(p.outcome("plugin:tray|remove_by_id", {{"id", "app-tray-1"}}),
              "error: command remove_by_id: no tray icon of the pages has the id app-tray-1");
    // None of the first three rids is the program's icon or menu: the program's objects stay out
    // of the page's resource table.
    for (int rid = 1; rid <= 3; ++rid)
      EXPECT_EQ(p.outcome("plugin:resources|close", {{"rid", rid}}),
                "error: command close: resource " + std::to_string(rid) + " not found");

    // The page's own icon: made, changed, its events reach the page, removed.
    const Json made = Json::parse(p.outcome("plugin:tray|new", {{"options", {{"id", "page-tray"}, {"tooltip", "Mine"}}}, {"handler", 5}}));
    ASSERT_TRUE(made.is_array()) << made;
    const int rid = made[0].get<int>();
    // A second icon with the same id is refused.
    EXPECT_EQ(p.outcome("plugin:tray|new", {{"options", {{"id", "page-tray"}}}}),
              "error: command new: a tray icon with the id page-tray exists already");
    EXPECT_EQ(p.outcome("plugin:tray|get_by_id", {{"id", "page-tray"}}), std::to_string(rid));
    const auto trays = p.backend.trays();
    ASSERT_EQ(trays.size(), 2u);
    // The page's icon comes after the program's.
    const NativeId page_icon = trays[1];
    EXPECT_EQ(p.outcome("plugin:tray|set_tooltip", {{"rid", rid}, {"tooltip", "Changed"}}), "null");
    EXPECT_EQ(p.backend.native(page_icon)->tray.tooltip, "Changed");
    EXPECT_EQ(p.outcome("plugin:tray|set_visible", {{"rid", rid}, {"visible", false}}), "null");
    EXPECT_FALSE(p.backend.native(page_icon)->tray.visible);
    EXPECT_EQ(p.outcome("plugin:tray|set_title", {{"rid", rid}, {"title", "T"}}),
              "error: command set_title of plugin tray is not supported on this platform");
    EXPECT_EQ(p.outcome("plugin:tray|set_icon_as_template", {{"rid", rid}, {"asTemplate", true}}),
              "error: command set_icon_as_template of plugin tray is not supported on this platform");

    // A menu the icon holds stays while the icon holds it, even once the
    // page has closed its rid; a failed change leaves it attached.
    const int menu = Json::parse(p.outcome("plugin:menu|new", {{"kind", "Menu"}, {"options", {{"items", {{{"text", "A"}}}}}}}))[0];
    EXPECT_EQ(p.outcome("plugin:tray|set_menu", {{"rid", rid}, {"menu", {menu, "Menu"}}}), "null");
    // Records the native menu now attached, to follow it after its rid is closed.
    const NativeId attached = *p.backend.native(page_icon)->tray.menu;
    EXPECT_EQ(p.outcome("plugin:resources|close", {{"rid", menu}}), "null");
    // The closed rid no longer names a menu; the failed change keeps the attachment, and the menu
    // stays alive.
    EXPECT_EQ(p.outcome("plugin:tray|set_menu", {{"rid", rid}, {"menu", {menu, "Menu"}}}),
              "error: command set_menu: resource " + std::to_string(menu) + " is not a Menu or a Submenu");
    EXPECT_EQ(p.backend.native(page_icon)->tray.menu, attached);
    EXPECT_FALSE(p.backend.native(attached)->destroyed);
    // Once detached, nothing holds the menu, so it is destroyed.
    EXPECT_EQ(p.outcome("plugin:tray|set_menu", {{"rid", rid}, {"menu", nullptr}}), "null");
    EXPECT_TRUE(p.backend.native(attached)->destroyed) << "let go by the icon, the menu goes";

    p.backend.send_tray_event(page_icon, {TrayEvent::Kind::click, TrayEvent::Button::right, TrayEvent::ButtonState::down, {3, 4}});
    EXPECT_EQ(Json::parse(p.backend.deliveries().back().message),
              (Json{{"callback", 5},
                    {"payload", {{"type", "Click"}, {"id", "page-tray"}, {"button", "Right"}, {"buttonState", "Down"},
                                 {"position", {{"x", 3}, {"y", 4}}}}}}));
    // The run started minimized, and the click on the page's icon does not show the window.
    EXPECT_FALSE(p.backend.window("main")->visible) << "the page's icon is not the program's";

    EXPECT_EQ(p.outcome("plugin:tray|remove_by_id", {{"id", "page-tray"}}), "null");
    EXPECT_EQ(p.backend.trays(), std::vector<NativeId>{own});
    // The program's icon and menu are as the set-up step made them.
    const auto icon = p.backend.native(own)->tray;
    EXPECT_EQ(icon.tooltip, "Tellora Quillmark");
    // The two entries are the items the set-up step made for the program's menu.
    EXPECT_EQ(p.backend.native(*icon.menu)->entries.size(), 2u);
  }, {"tellora", "--minimized"}), 0);
}

}  // namespace
