// The services of the plug-ins a program may register: "shell" (opening
// addresses), "notification" (desktop notifications), "fs" (the file system,
// with a file scope that admits no path) and "autostart" (start at log-on).
#include "quillmark/app_context.hpp"
#include "quillmark/error.hpp"
#include "args.hpp"
#include "quillmark/shell/shell.hpp"
#include "service_table.hpp"

namespace quillmark::shell {
namespace {

// ---- shell -----------------------------------------------------------------------

// Opens web, mail and telephone addresses in the system's default handler;
// anything else (a file, a program, another scheme) is refused.
Result<Json> open_address(CommandCall& call) {
  // open needs a text argument named path. A with argument, which would name a program to open it
  // in, is refused whatever its value.
  auto path = args::text(call.args, "open", "path");
  if (!path) return path.failure();
  if (args::find(call.args, "with"))
    return failure("command open: an address opens in the system's default handler; no other program can be chosen");
  Url url;
  // Url::parse signals a malformed address by throwing Error, and that becomes a failure naming
  // the text.
  try {
    url = Url::parse(path.value());
  } catch (const Error&) {
    return failure("command open: " + path.value() + " is not an address");
  }
  // http and https need a non-empty host; mailto and tel are accepted without a host check.
  const bool web = (url.scheme == "http" || url.scheme == "https") && !url.host.empty();
  if (!web && url.scheme != "mailto" && url.scheme != "tel")
    return failure("command open: only http, https, mailto and tel addresses are opened, not " + path.value());
  // The backend gets the parsed url.text, not the raw argument, and success answers null.
  if (Status opened = call.app.backend().open_url(url.text); !opened) return opened.failure();
  return Json(nullptr);
}

// Builds a handler that always fails and names its command; it serves execute, spawn, stdin_write
// and kill.
CommandHandler runs_nothing(std::string command) {
  return [command = std::move(command)](CommandCall&) -> Result<Json> {
    return failure("command " + command + " of plugin shell runs nothing: this program starts no other programs");
  };
}

// ---- notification ---------------------------------------------------------------

Result<DesktopNotification> notification_of(CommandCall& call, std::string_view command, const Json* options) {
  // options must be an object with a string title. body is optional but must be a string when
  // present, and an absent body becomes an empty text.
  if (!options || !options->is_object()) return args::bad_argument(command, "options", "an object with a title");
  const Json* title = args::find(*options, "title");
  if (!title || !title->is_string()) return args::bad_argument(command, "options.title", "a text");
  const Json* body = args::find(*options, "body");
  if (body && !body->is_string()) return args::bad_argument(command, "options.body", "a text");
  // Each notification carries the program's identifier from the settings.
  return DesktopNotification{call.app.context().settings.identifier, title->get<std::string>(),
                             body ? body->get<std::string>() : std::string()};
}

// Shows the notification of `options`; null, or the system's error.
Result<Json> show(CommandCall& call, std::string_view command, const Json* options) {
  auto notification = notification_of(call, command, options);
  if (!notification) return notification.failure();
  // The backend's error gets the command as a prefix, as in "command notify: " followed by the
  // error.
  if (Status shown = call.app.backend().notify(notification.value()); !shown)
    return failure("command " + std::string(command) + ": " + shown.error());
  return Json(nullptr);
}

// Shows the notifications in list order and stops at the first failure, so the earlier ones have
// already been shown when an error comes back. An empty list answers null.
Result<Json> batch(CommandCall& call) {
  const Json* list = args::find(call.args, "notifications");
  if (!list || !list->is_array()) return args::bad_argument("batch", "notifications", "a list of notification options");
  for (const Json& options : *list)
    if (auto shown = show(call, "batch", &options); !shown) return shown;
  return Json(nullptr);
}

// ---- fs ----------------------------------------------------------------------------

// A command that names a path in argument `name`: refused, since the file
// scope admits no path.
CommandHandler refuses_path(std::string command, std::string name = "path") {
  // The path argument is read first, so a missing or non-text argument gives that failure instead
  // of the scope failure.
  return [command = std::move(command), name = std::move(name)](CommandCall& call) -> Result<Json> {
    auto path = args::text(call.args, command, name);
    if (!path) return path.failure();
    return outside_file_scope(command, path.value());
  };
}

// A command on an open file: no file can have been opened.
CommandHandler needs_open_file(std::string command) {
  return [command = std::move(command)](CommandCall& call) -> Result<Json> {
    // rid must be a whole number, and any such number is reported as not an open file, since no fs
    // command here opens one.
    auto rid = args::whole_number(call.args, command, "rid");
    if (!rid) return rid.failure();
    return failure("command " + command + ": resource " + std::to_string(rid.value()) + " is not an open file");
  };
}

// An empty list is refused as a bad argument; otherwise only the first path is named in the scope
// failure.
Result<Json> watch(CommandCall& call) {
  auto paths = args::text_list(call.args, "watch", "paths");
  if (!paths) return paths.failure();
  if (paths.value().empty()) return args::bad_argument("watch", "paths", "a list of one or more paths");
  return outside_file_scope("watch", paths.value().front());
}

// ---- autostart ---------------------------------------------------------------------

CommandHandler logon_command(std::string command, Result<Json> (*act)(LogonStart&)) {
  return [command = std::move(command), act](CommandCall& call) -> Result<Json> {
    LogonStart* logon = call.app.logon_start();
    if (!logon) return failure("command " + command + ": the log-on start entry was not prepared");
    auto done = act(*logon);
    if (!done) return failure("command " + command + ": " + done.error());
    return done;
  };
}

}  // namespace

// Each command in the list has a handler, and only open does any work.
Service shell_service() {
  return make_service("shell", {"open", "execute", "spawn", "stdin_write", "kill"},
                      {
                          {"open", open_address},
                          {"execute", runs_nothing("execute")},
                          {"spawn", runs_nothing("spawn")},
                          {"stdin_write", runs_nothing("stdin_write")},
                          {"kill", runs_nothing("kill")},
                      });
}

// notify and show take one notification under options, and batch takes a list under notifications.
Service notification_service() {
  return make_service(
      "notification",
      {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
       "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
       "register_listener", "remove_active", "request_permission", "show"},
      {
          // On this platform notifications are always allowed.
          {"is_permission_granted", answer(true)},
          {"request_permission", answer("granted")},
          {"permission_state", answer("granted")},
          {"check_permissions", answer("granted")},
          {"notify", [](CommandCall& call) { return show(call, "notify", args::find(call.args, "options")); }},
          {"show", [](CommandCall& call) { return show(call, "show", args::find(call.args, "options")); }},
          {"batch", batch},
          // A desktop notification is shown at once and left to the system:
          // nothing is pending or kept as active, and nothing raises events.
          {"get_pending", answer(Json::array())},
          {"get_active", answer(Json::array())},
          {"cancel", answer(nullptr)},
          {"remove_active", answer(nullptr)},
          {"register_listener", answer(nullptr)},
          // Channels and action types belong to mobile systems.
          {"list_channels", answer(Json::array())},
          {"create_channel", unsupported("notification", "create_channel")},
          {"delete_channel", unsupported("notification", "delete_channel")},
          {"register_action_types", unsupported("notification", "register_action_types")},
      });
}

// Commands that take a path go through refuses_path, which reads the argument the caller passes it
// in (fromPath for copy_file, oldPath for rename). Commands on a resource id go through
// needs_open_file.
Service fs_service() {
  // "scope-app-index" and "scope-app-recursive" are names of grant scopes,
  // not commands: a call of either is answered as a command the service does
  // not have.
  return make_service("fs",
                      {"copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open", "read",
                       "read_dir", "read_file", "read_text_file", "read_text_file_lines",
                       "read_text_file_lines_next", "remove", "rename", "seek", "size", "stat", "truncate",
                       "unwatch", "watch", "write", "write_file", "write_text_file"},
                      {
                          {"copy_file", refuses_path("copy_file", "fromPath")},
                          {"create", refuses_path("create")},
                          {"exists", refuses_path("exists")},
                          {"fstat", needs_open_file("fstat")},
                          {"ftruncate", needs_open_file("ftruncate")},
                          {"lstat", refuses_path("lstat")},
                          {"mkdir", refuses_path("mkdir")},
                          {"open", refuses_path("open")},
                          {"read", needs_open_file("read")},
                          {"read_dir", refuses_path("read_dir")},
                          {"read_file", refuses_path("read_file")},
                          {"read_text_file", refuses_path("read_text_file")},
                          {"read_text_file_lines", refuses_path("read_text_file_lines")},
                          {"read_text_file_lines_next", needs_open_file("read_text_file_lines_next")},
                          {"remove", refuses_path("remove")},
                          {"rename", refuses_path("rename", "oldPath")},
                          {"seek", needs_open_file("seek")},
                          {"size", refuses_path("size")},
                          {"stat", refuses_path("stat")},
                          {"truncate", refuses_path("truncate")},
                          {"unwatch", needs_open_file("unwatch")},
                          {"watch", watch},
                          {"write", needs_open_file("write")},
                          {"write_file", refuses_path("write_file")},
                          {"write_text_file", refuses_path("write_text_file")},
                      });
}

// Each command goes through logon_command. enable and disable answer null, and is_enabled answers
// true or false.
Service autostart_service() {
  return make_service("autostart", {"disable", "enable", "is_enabled"},
                      {
                          {"enable", logon_command("enable", [](LogonStart& l) -> Result<Json> {
                             if (Status done = l.enable(); !done) return done.failure();
                             return Json(nullptr);
                           })},
                          {"disable", logon_command("disable", [](LogonStart& l) -> Result<Json> {
                             if (Status done = l.disable(); !done) return done.failure();
                             return Json(nullptr);
                           })},
                          {"is_enabled", logon_command("is_enabled", [](LogonStart& l) -> Result<Json> {
                             auto enabled = l.is_enabled();
                             if (!enabled) return enabled.failure();
                             return Json(enabled.value());
                           })},
                      });
}

}  // namespace quillmark::shell
