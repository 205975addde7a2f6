#pragma once
// Names of new files the shell writes for the page without asking the user
// (downloads): an existing file is never overwritten.
#include <functional>
#include <string>
#include <string_view>

namespace quillmark::shell {

// The first name that is not `taken`: `name` itself, then "stem (1).ext",
// "stem (2).ext", ... The extension is what follows the last dot, unless
// that dot begins the name (".profile" has none); a name without one gets
// the number at its end ("notes (1)"). An empty `name` counts as "download".
std::string free_file_name(std::string_view name, const std::function<bool(std::string_view)>& taken);

}  // namespace quillmark::shell
