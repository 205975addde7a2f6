/*
 * Finds a file name the caller's taken predicate reports as free: first the name itself, or
 * "download" when it is empty, then numbered variants with the number placed before the extension.
 * The loop has no upper bound on n.
 */
#include "quillmark/shell/file_names.hpp"

namespace quillmark::shell {

std::string free_file_name(std::string_view name, const std::function<bool(std::string_view)>& taken) {
  const std::string whole = name.empty() ? std::string("download") : std::string(name);
  if (!taken(whole)) return whole;
  const std::size_t dot = whole.rfind('.');
  // dot > 0 keeps a name such as ".bashrc" whole, giving ".bashrc (1)"; "a.tar.gz" gives "a.tar
  // (1).gz".
  const bool has_extension = dot != std::string::npos && dot > 0;
  const std::string stem = has_extension ? whole.substr(0, dot) : whole;
  const std::string extension = has_extension ? whole.substr(dot) : std::string();
  for (unsigned n = 1;; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
    if (!taken(candidate)) return candidate;
  }
}

}  // namespace quillmark::shell
