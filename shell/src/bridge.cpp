/*
 * Receives messages from web views, checks them, and runs the plugin command each one names on a
 * worker, then sends the JSON answer back to the web view that sent it. A request passes its
 * checks in a fixed order: parsing, the invoke key, the arguments, the lookup of service and
 * command, and then the authority's verdict for the sender's window, web view and page origin. A
 * message that cannot be parsed, or that carries another start's key, is dropped with only a
 * report line. Every later refusal is answered to the page as a failure under the request's id.
 * is_app_address decides whether the page counts as local or remote for that verdict.
 */
#include "quillmark/shell/bridge.hpp"

#include <exception>

#include "quillmark/shell/diagnostics.hpp"
#include "quillmark/shell/invoke.hpp"
#include "quillmark/shell/invoke_key.hpp"
#include "quillmark/shell/shell.hpp"
#include "quillmark/shell/worker_pool.hpp"

namespace quillmark::shell {

bool is_app_address(std::string_view address, const AppOrigin& origin) {
  // The comparison is byte for byte and case-sensitive, so an address that differs from the origin
  // text only in letter case is not treated as the application's.
  const std::string prefix = origin.text();
  if (!address.starts_with(prefix)) return false;
  const std::string_view rest = address.substr(prefix.size());
  // Exactly the origin, or the origin followed by a path, query or fragment;
  // "tellora://app.example" or "tellora://app:1" or "tellora://app@x" are not it.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

namespace {

// Turns a command with no handler into not_implemented, and any exception thrown by the handler
// into a failure naming the command and the plugin. A throwing handler therefore never escapes the
// worker task, and the page still gets an answer.
Result<Json> run_handler(const Command& command, const Service& service, CommandCall& call) {
  if (!command.handler) return not_implemented(service.name(), command.name);
  try {
    return command.handler(call);
  } catch (const std::exception& e) {
    return failure("command " + command.name + " of plugin " + service.name() + " failed: " + e.what());
  } catch (...) {
    return failure("command " + command.name + " of plugin " + service.name() + " failed");
  }
}

}  // namespace

void Bridge::handle(const Sender& sender, std::string_view message) {
  // The try covers every step, so an exception from parsing, lookup or authorization is only
  // reported and never reaches the caller of handle.
  try {
    auto parsed = parse_request(message);
    if (!parsed) {
      report_line("bridge message from web view " + sender.webview_label + " dropped: " + parsed.error());
      return;
    }
    BridgeRequest& request = parsed.value();
    Backend& backend = app_.backend();
    // Answers synchronously on the calling thread. It captures request by reference, so it can be
    // used only while handle runs; the worker task builds and delivers its own answer instead.
    auto answer = [&](const Result<Json>& outcome) {
      Status delivered = backend.deliver(sender.webview_label, format_answer(request.id, outcome));
      if (!delivered) report_line("a bridge answer could not be delivered: " + delivered.error());
    };

    // 1. the invoke key
    if (!request.invoke_key) return answer(failure("request refused: it carries no invoke key"));
    // A key that is present but wrong gets no answer at all, unlike a missing key, so the sending
    // page learns nothing about the key this start expects.
    if (!same_invoke_key(*request.invoke_key, app_.invoke_key())) {
      report_line("bridge request from web view " + sender.webview_label +
                  " dropped: its invoke key is not this start's");
      return;
    }
    if (!request.command) return answer(failure("request refused: it names no command"));
    const std::string& key = *request.command;
    // Arguments must be a JSON object, even an empty one; an array, a string or null is refused
    // here, before any lookup.
    if (!request.args.is_object()) return answer(failure("the arguments of " + key + " are not an object"));

    // 2. the service and its command
    auto name = split_command_key(key);
    if (!name) return answer(failure("command " + key + " not found"));  // the program has no own commands
    // The plugin part of the key selects the service; an unknown plugin and an unknown command get
    // separate failure texts.
    const Service* service = app_.service(name->plugin);
    if (!service) return answer(failure("plugin " + std::string(name->plugin) + " not found"));
    const Command* command = service->find(name->command);
    if (!command) return answer(failure("command " + std::string(name->command) + " not found"));

    // 3. the grant, for the sending window and the page's current address
    const RequestOrigin origin = is_app_address(sender.page_address, app_.origin())
                                     ? RequestOrigin::local_page()
                                     : RequestOrigin::remote_page(sender.page_address);
    const CommandAuthority& authority = app_.context().authority;
    // The verdict is asked for the full command key. For example, a page whose address lies under
    // the application's origin is judged as local_page, and a page at any other address is judged
    // as remote_page carrying that address.
    CommandVerdict verdict = authority.authorize(key, sender.window_label, sender.webview_label, origin);
    if (verdict.kind == CommandVerdict::Kind::refused) return answer(failure(verdict.refusal));

    // 4. run it on a worker; the answer goes back on the main thread
    const ScopeLists* scope = nullptr;
    // scope stays null when the grant lists no scopes for this service. The task receives only
    // this pointer and reads the grant's lists in place.
    if (auto it = authority.grant.service_scopes.find(service->name()); it != authority.grant.service_scopes.end())
      scope = &it->second;
    bool queued = app_.workers().submit(
        [this, sender, service, command, scope, id = request.id, args = std::move(request.args)]() {
          CommandCall call{app_, sender, args, scope};
          Result<Json> outcome = run_handler(*command, *service, call);
          Status delivered = app_.backend().deliver(sender.webview_label, format_answer(id, outcome));
          if (!delivered) report_line("the answer to " + command->name + " could not be delivered: " + delivered.error());
        });
    // When the pool refuses the task, the page still gets a failure under its request id rather
    // than waiting for an answer that never comes.
    if (!queued) answer(failure("the application is ending; " + key + " was not run"));
  } catch (const std::exception& e) {
    // Only the report line is written here; the page gets no answer for a message that failed this
    // way.
    report_line(std::string("a bridge message could not be handled: ") + e.what());
  }
}

}  // namespace quillmark::shell
