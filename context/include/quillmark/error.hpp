#pragma once
// The one error type of the native side. Every failure that crosses a module
// boundary is a quillmark::Error carrying a one-line, human-readable text.
#include <stdexcept>
#include <string>

namespace quillmark {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace quillmark
