#pragma once
// The bridge's message forms, as pure functions (no I/O, no state).
//
// The page sends one JSON object per request:
//   {"id": "<call id>", "key": "<invoke key>", "cmd": "<command key>", "args": {...}}
// and the shell answers with one JSON object per request:
//   {"id": "<call id>", "ok": true,  "value": <result>}
//   {"id": "<call id>", "ok": false, "error": "<error text>"}
// Calls the shell makes into the page (event listeners) are
//   {"callback": <callback id>, "payload": <value>}
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillmark/shell/result.hpp"
#include "quillmark/shell/types.hpp"

namespace quillmark::shell {

struct BridgeRequest {
  std::string id;
  std::optional<std::string> invoke_key;  // absent when the message carries none
  std::optional<std::string> command;     // absent when missing or not a text
  Json args = Json::object();             // {} when absent or null; otherwise as sent
};

// Reads one message. Fails (with the reason) when it is not a JSON object or
// names no text "id": such a message cannot be answered.
Result<BridgeRequest> parse_request(std::string_view message);

// The answer to request `id`: its result, or its error text.
std::string format_answer(std::string_view id, const Result<Json>& outcome);

// A call of the page's callback `callback` with `payload`.
std::string format_callback(std::uint64_t callback, const Json& payload);

// JSON text of `value`; invalid UTF-8 in texts is replaced, never thrown on.
std::string to_json_text(const Json& value);

// "plugin:NAME|COMMAND" split into its two names; nothing for a key without
// the "plugin:" prefix or without "|".
struct CommandName {
  std::string_view plugin;
  std::string_view command;
};
std::optional<CommandName> split_command_key(std::string_view key);

}  // namespace quillmark::shell
