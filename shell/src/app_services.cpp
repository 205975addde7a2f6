// The "app", "event" and "path" services.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "args.hpp"
#include "quillmark/shell/invoke.hpp"
#include "quillmark/shell/shell.hpp"
#include "service_table.hpp"

namespace quillmark::shell {
namespace {

namespace fs = std::filesystem;

// ---- app --------------------------------------------------------------------

Result<Json> app_listener(CommandCall& call, std::string_view command) {
  // This platform raises no application-wide events; listening is accepted
  // and never called.
  auto event = args::text(call.args, command, "event");
  // Only the shape of the event argument is checked and nothing is recorded, so remove_listener
  // succeeds for any event text.
  if (!event) return event.failure();
  return Json(nullptr);
}

// ---- event ------------------------------------------------------------------

// Event names: letters, digits, "-", "/", ":" and "_"; not empty.
Status check_event_name(std::string_view command, std::string_view name) {
  // The check is byte by byte over ASCII ranges, so any UTF-8 byte of a non-ASCII letter makes the
  // name invalid; "file-drop" passes, while "file drop" fails on the space.
  const bool valid = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
  if (!valid)
    return failure("command " + std::string(command) +
                   ": event names hold only letters, digits, '-', '/', ':' and '_'");
  return success();
}

// A target given as a label text or as {label}; absent: every listener.
Result<std::optional<std::string>> event_target(const Json& args, std::string_view command) {
  // A null target reads as absent, because args::find treats null as missing.
  const Json* target = args::find(args, "target");
  if (!target) return std::optional<std::string>{};
  if (target->is_string()) return std::optional<std::string>(target->get<std::string>());
  if (target->is_object()) {
    const Json* label = args::find(*target, "label");
    // An object without a label, or with a null one, also means every listener.
    if (!label) return std::optional<std::string>{};
    if (label->is_string()) return std::optional<std::string>(label->get<std::string>());
  }
  // Reached for numbers, booleans, arrays and objects whose label is not a text.
  return args::bad_argument(command, "target", "a label or an object with a label");
}

Result<Json> emit(CommandCall& call, std::string_view command, bool targeted) {
  auto event = args::text(call.args, command, "event");
  if (!event) return event.failure();
  if (Status valid = check_event_name(command, event.value()); !valid) return valid.failure();
  std::optional<std::string> target;
  if (targeted) {
    auto chosen = event_target(call.args, command);
    if (!chosen) return chosen.failure();
    // emit_to needs a concrete target, so an empty answer from event_target (no target, or an
    // object without a label) is refused with the same wording as a wrongly shaped one.
    if (!chosen.value()) return args::bad_argument(command, "target", "a label or an object with a label");
    target = std::move(chosen.value());
  }
  // A missing or null payload is sent as null.
  const Json* payload = args::find(call.args, "payload");
  // Listeners are served one at a time; the first failed delivery returns its failure, and the
  // listeners after it are not reached.
  for (const auto& listener : call.app.events().reached(event.value(), target)) {
    // The message is built per listener because each listener has its own id and callback.
    Json message = {{"event", event.value()}, {"id", listener.id}, {"payload", payload ? *payload : Json(nullptr)}};
    Status delivered = call.app.backend().deliver(listener.webview, format_callback(listener.callback, message));
    if (!delivered) return delivered.failure();
  }
  return Json(nullptr);
}

Result<Json> listen(CommandCall& call) {
  auto event = args::text(call.args, "listen", "event");
  if (!event) return event.failure();
  if (Status valid = check_event_name("listen", event.value()); !valid) return valid.failure();
  auto target = event_target(call.args, "listen");
  if (!target) return target.failure();
  // whole_number refuses negative and fractional numbers.
  auto handler = args::whole_number(call.args, "listen", "handler");
  if (!handler) return handler.failure();
  // The listener is bound to the label of the webview that sent the call, and the page gets back
  // whatever events().listen returns.
  return Json(call.app.events().listen(event.value(), call.sender.webview_label, target.value(), handler.value()));
}

Result<Json> unlisten(CommandCall& call) {
  auto event = args::text(call.args, "unlisten", "event");
  if (!event) return event.failure();
  auto id = args::whole_number(call.args, "unlisten", "eventId");
  if (!id) return id.failure();
  call.app.events().unlisten(event.value(), id.value());  // unknown ids are already gone
  return Json(nullptr);
}

// ---- path -------------------------------------------------------------------

Json path_text(const fs::path& p) { return p.generic_string(); }

Result<Json> basename(CommandCall& call) {
  auto path = args::text(call.args, "basename", "path");
  if (!path) return path.failure();
  auto ext = args::optional_text(call.args, "basename", "ext");
  if (!ext) return ext.failure();
  // Normalizing first folds "." parts, so "a/b/." behaves like "a/b/".
  std::string name = fs::path(path.value()).lexically_normal().filename().string();
  // A trailing separator leaves the filename empty; "a/b/" then takes "b" from its parent path
  // "a/b".
  if (name.empty()) name = fs::path(path.value()).lexically_normal().parent_path().filename().string();
  // Reached for a root-only path such as "/" and for an empty path.
  if (name.empty()) return failure("command basename: " + path.value() + " has no last part");
  // The suffix is cut only from a strictly longer name, so basename of "x/.txt" with ext ".txt"
  // stays ".txt" instead of becoming empty.
  if (const auto& suffix = ext.value(); suffix && name.size() > suffix->size() && name.ends_with(*suffix))
    name.resize(name.size() - suffix->size());
  return Json(name);
}

Result<Json> dirname(CommandCall& call) {
  auto path = args::text(call.args, "dirname", "path");
  if (!path) return path.failure();
  fs::path p = fs::path(path.value()).lexically_normal();
  // A trailing separator is dropped first, so "a/b/" yields "a" just as "a/b" does; the root check
  // keeps "/" from being reduced.
  if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  fs::path parent = p.parent_path();
  // A bare name such as "a" has an empty parent, and the root is its own parent; both have no
  // parent here.
  if (parent.empty() || parent == p) return failure("command dirname: " + path.value() + " has no parent");
  return path_text(parent);
}

Result<Json> extname(CommandCall& call) {
  auto path = args::text(call.args, "extname", "path");
  if (!path) return path.failure();
  std::string ext = fs::path(path.value()).extension().string();
  // extension() includes the dot, so ".md" becomes "md"; "file." (extension ".") and ".bashrc" (no
  // extension) both count as having none.
  if (ext.size() < 2) return failure("command extname: " + path.value() + " has no extension");
  return Json(ext.substr(1));
}

Result<Json> is_absolute(CommandCall& call) {
  auto path = args::text(call.args, "is_absolute", "path");
  if (!path) return path.failure();
  // The check is purely lexical and follows the platform's path grammar, e.g. "C:/x" is absolute
  // on Windows but relative on POSIX.
  return Json(fs::path(path.value()).is_absolute());
}

Result<Json> join(CommandCall& call) {
  auto paths = args::text_list(call.args, "join", "paths");
  if (!paths) return paths.failure();
  fs::path joined;
  for (const auto& part : paths.value()) {
    // Empty parts are skipped, so ["", "a"] starts from "a".
    if (part.empty()) continue;
    // Later parts append even when they begin with a separator.
    fs::path next(part);
    // E.g. ["a", "/b", "../c"] joins to "a/b/../c", which normalizes below to "a/c".
    joined = joined.empty() ? next : joined / next.relative_path();
  }
  fs::path normal = joined.lexically_normal();
  // An empty list or one holding only empty parts leaves an empty path, which is answered as ".".
  return path_text(normal.empty() ? fs::path(".") : normal);
}

Result<Json> normalize(CommandCall& call) {
  auto path = args::text(call.args, "normalize", "path");
  if (!path) return path.failure();
  fs::path normal = fs::path(path.value()).lexically_normal();
  // An empty input normalizes to an empty path and is answered as ".".
  return path_text(normal.empty() ? fs::path(".") : normal);
}

Result<Json> resolve(CommandCall& call) {
  auto paths = args::text_list(call.args, "resolve", "paths");
  if (!paths) return paths.failure();
  std::error_code error;
  // Relative parts resolve against the process's current folder as it is at call time.
  fs::path resolved = fs::current_path(error);
  if (error) return failure("command resolve: the current folder cannot be read: " + error.message());
  for (const auto& part : paths.value())
    if (!part.empty()) resolved /= fs::path(part);  // an absolute part starts over
  // Normalization is only lexical: symlinks are not followed and nothing has to exist, so cwd
  // /home/u with ["a", "../b"] gives "/home/u/b".
  return path_text(resolved.lexically_normal());
}

// The folder a page may name, resolved for this program.
Result<fs::path> named_directory(CommandCall& call, std::string_view name) {
  Backend& backend = call.app.backend();
  // The program's identifier names the subfolder for appConfig and appCache.
  const std::string& identifier = call.app.context().settings.identifier;
  // Turns a folder the system lacks into a failure that quotes the name the page used.
  auto system = [&](SystemDirectory which, std::string_view label) -> Result<fs::path> {
    auto dir = backend.system_directory(which);
    if (!dir) return failure("command resolve_directory: this system has no " + std::string(label) + " folder");
    return *dir;
  };
  struct Named {
    std::string_view name;
    SystemDirectory which;
  };
  static constexpr Named kSystem[] = {
      {"home", SystemDirectory::home},         {"data", SystemDirectory::data},
      {"localData", SystemDirectory::local_data}, {"config", SystemDirectory::config},
      {"cache", SystemDirectory::cache},       {"temp", SystemDirectory::temp},
      {"desktop", SystemDirectory::desktop},   {"document", SystemDirectory::document},
      {"download", SystemDirectory::download}, {"picture", SystemDirectory::picture},
      {"video", SystemDirectory::video},       {"audio", SystemDirectory::audio},
      {"font", SystemDirectory::font},         {"runtime", SystemDirectory::runtime},
      {"public", SystemDirectory::public_share}, {"template", SystemDirectory::templates},
  };
  // Names are compared case-sensitively, so "Home" falls through to the unknown-folder failure.
  for (const auto& entry : kSystem)
    if (entry.name == name) return system(entry.which, name);
  // appData and appLocalData share one folder, and appLog is its logs subfolder; none of them asks
  // the backend for a system folder.
  if (name == "appData" || name == "appLocalData") return call.app.data_folder();
  if (name == "appLog") return call.app.data_folder() / "logs";
  if (name == "appConfig" || name == "appCache") {
    auto base = system(name == "appConfig" ? SystemDirectory::config : SystemDirectory::cache, name);
    // A missing config or cache folder is passed back as the failure from system.
    if (!base) return base;
    return base.value() / identifier;
  }
  return failure("command resolve_directory: unknown folder " + std::string(name));
}

Result<Json> resolve_directory(CommandCall& call) {
  auto directory = args::text(call.args, "resolve_directory", "directory");
  if (!directory) return directory.failure();
  auto path = args::optional_text(call.args, "resolve_directory", "path");
  if (!path) return path.failure();
  auto base = named_directory(call, directory.value());
  if (!base) return base.failure();
  fs::path resolved = base.value();
  // A null, absent or empty path leaves the named folder itself.
  if (path.value() && !path.value()->empty()) {
    // has_root_path also catches a drive-only name such as "C:" on Windows, not only "/x".
    if (fs::path(*path.value()).has_root_path())
      return failure("command resolve_directory: the path must be relative to the folder");
    resolved /= fs::path(*path.value());
  }
  return path_text(resolved.lexically_normal());
}

}  // namespace

// app_hide, app_show, default_window_icon and set_app_theme are named in the command list but have
// no entry in the handler table below.
Service app_service() {
  return make_service(
      "app",
      {"app_hide", "app_show", "bundle_type", "default_window_icon", "framework_version", "identifier", "name",
       "register_listener", "remove_listener", "set_app_theme", "version"},
      {
          {"name", [](CommandCall& call) -> Result<Json> { return Json(call.app.context().package.name); }},
          {"version", [](CommandCall& call) -> Result<Json> { return Json(call.app.context().settings.version); }},
          {"identifier", [](CommandCall& call) -> Result<Json> { return Json(call.app.context().settings.identifier); }},
          {"framework_version", [](CommandCall& call) -> Result<Json> { return Json(call.app.platform().framework_version); }},
          // The program is not installed from a package format the shell knows.
          {"bundle_type", answer(nullptr)},
          {"register_listener", [](CommandCall& call) { return app_listener(call, "register_listener"); }},
          {"remove_listener", [](CommandCall& call) { return app_listener(call, "remove_listener"); }},
      });
}

Service event_service() {
  // emit and emit_to share one handler and differ only in whether a target is required.
  return make_service("event", {"emit", "emit_to", "listen", "unlisten"},
                      {
                          {"emit", [](CommandCall& call) { return emit(call, "emit", false); }},
                          {"emit_to", [](CommandCall& call) { return emit(call, "emit_to", true); }},
                          {"listen", listen},
                          {"unlisten", unlisten},
                      });
}

Service path_service() {
  return make_service("path",
                      {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                       "resolve_directory"},
                      {
                          {"basename", basename},
                          {"dirname", dirname},
                          {"extname", extname},
                          {"is_absolute", is_absolute},
                          {"join", join},
                          {"normalize", normalize},
                          {"resolve", resolve},
                          {"resolve_directory", resolve_directory},
                      });
}

}  // namespace quillmark::shell
