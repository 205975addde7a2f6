/*
 * Reads typed values out of a command's JSON argument object; each reader returns either the value
 * or a failure built by bad_argument. Every reader goes through find, which treats a missing key
 * and a JSON null alike. Required readers therefore refuse both, and optional readers return an
 * empty optional for both. Any other type mismatch is a failure, never a conversion.
 */
#pragma once
// Reading a command's arguments: each reader names the command and the
// argument in its error text, so a page that sends the wrong shape learns
// exactly what was wrong.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmark/shell/result.hpp"
#include "quillmark/shell/types.hpp"

namespace quillmark::shell::args {

inline Failure bad_argument(std::string_view command, std::string_view name, std::string_view expected) {
  return failure("command " + std::string(command) + ": argument `" + std::string(name) + "` must be " +
                 std::string(expected));
}

// A key that holds null is answered like a missing key.
inline const Json* find(const Json& args, std::string_view name) {
  auto it = args.find(name);
  return it == args.end() || it->is_null() ? nullptr : &*it;
}

inline Result<std::string> text(const Json& args, std::string_view command, std::string_view name) {
  const Json* value = find(args, name);
  // Gives e.g. "command basename: argument `path` must be a text" for a missing, null or
  // non-string value.
  if (!value || !value->is_string()) return bad_argument(command, name, "a text");
  return value->get<std::string>();
}

inline Result<std::optional<std::string>> optional_text(const Json& args, std::string_view command,
                                                        std::string_view name) {
  const Json* value = find(args, name);
  if (!value) return std::optional<std::string>{};
  if (!value->is_string()) return bad_argument(command, name, "a text");
  return std::optional<std::string>(value->get<std::string>());
}

inline Result<double> number(const Json& args, std::string_view command, std::string_view name) {
  const Json* value = find(args, name);
  // Any JSON number, integer or fractional, is read as a double.
  if (!value || !value->is_number()) return bad_argument(command, name, "a number");
  return value->get<double>();
}

inline Result<std::uint64_t> whole_number(const Json& args, std::string_view command, std::string_view name) {
  const Json* value = find(args, name);
  // is_number_unsigned accepts only non-negative integers, so 3 passes while -1 and 3.5 fail.
  if (!value || !value->is_number_unsigned()) return bad_argument(command, name, "a whole number");
  return value->get<std::uint64_t>();
}

inline Result<bool> boolean(const Json& args, std::string_view command, std::string_view name) {
  const Json* value = find(args, name);
  if (!value || !value->is_boolean()) return bad_argument(command, name, "true or false");
  return value->get<bool>();
}

inline Result<std::optional<bool>> optional_boolean(const Json& args, std::string_view command,
                                                    std::string_view name) {
  const Json* value = find(args, name);
  if (!value) return std::optional<bool>{};
  if (!value->is_boolean()) return bad_argument(command, name, "true or false");
  return std::optional<bool>(value->get<bool>());
}

inline Result<std::vector<std::string>> text_list(const Json& args, std::string_view command,
                                                  std::string_view name) {
  const Json* value = find(args, name);
  if (!value || !value->is_array()) return bad_argument(command, name, "a list of texts");
  std::vector<std::string> out;
  for (const Json& item : *value) {
    // One non-text item fails the whole list and no partial list is returned; an empty array gives
    // an empty list.
    if (!item.is_string()) return bad_argument(command, name, "a list of texts");
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace quillmark::shell::args
