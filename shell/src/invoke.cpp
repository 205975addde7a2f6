/*
 * Turns bridge messages from JSON text into BridgeRequest values, and formats answers and
 * callbacks back into compact JSON text. parse_request requires an object with a string id. The
 * key, cmd and args fields are optional and keep their defaults when absent or of the wrong type.
 * format_answer echoes the call id with ok and either value or error.
 */
#include "quillmark/shell/invoke.hpp"

namespace quillmark::shell {

Result<BridgeRequest> parse_request(std::string_view message) {
  // With exceptions off, malformed text yields a discarded value instead of throwing.
  Json parsed = Json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return failure("the message is not JSON");
  if (!parsed.is_object()) return failure("the message is not a JSON object");
  auto id = parsed.find("id");
  if (id == parsed.end() || !id->is_string()) return failure("the message names no call id");

  BridgeRequest request;
  request.id = id->get<std::string>();
  if (auto key = parsed.find("key"); key != parsed.end() && key->is_string())
    request.invoke_key = key->get<std::string>();
  if (auto cmd = parsed.find("cmd"); cmd != parsed.end() && cmd->is_string())
    request.command = cmd->get<std::string>();
  // A null args counts as absent.
  if (auto args = parsed.find("args"); args != parsed.end() && !args->is_null()) request.args = std::move(*args);
  return request;
}

// Indent -1 gives compact output, and ensure_ascii false keeps non-ASCII as UTF-8. Invalid UTF-8
// is replaced rather than throwing.
std::string to_json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string format_answer(std::string_view id, const Result<Json>& outcome) {
  Json answer = Json::object();
  answer["id"] = std::string(id);
  answer["ok"] = outcome.ok();
  if (outcome.ok())
    answer["value"] = outcome.value();
  else
    answer["error"] = outcome.error();
  return to_json_text(answer);
}

std::string format_callback(std::uint64_t callback, const Json& payload) {
  Json call = Json::object();
  call["callback"] = callback;
  call["payload"] = payload;
  return to_json_text(call);
}

std::optional<CommandName> split_command_key(std::string_view key) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!key.starts_with(kPrefix)) return std::nullopt;
  key.remove_prefix(kPrefix.size());
  auto bar = key.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  // Splits at the first bar after the prefix: "plugin:fs|read" gives "fs" and "read". A key with
  // no bar is rejected.
  return CommandName{key.substr(0, bar), key.substr(bar + 1)};
}

}  // namespace quillmark::shell
