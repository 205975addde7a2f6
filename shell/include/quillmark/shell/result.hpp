#pragma once
// Outcome values of the shell: a value, or the one-line error text of the
// failure. Nothing in the shell throws across a module boundary; every
// refused or failed operation comes back as one of these, and an error text
// that reaches the page is the text of its Failure.
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace quillmark::shell {

struct Failure {
  std::string text;
  // The system's own code, where a system call failed (files, mostly).
  std::error_code code = {};
};

inline Failure failure(std::string text) { return Failure{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Failure failed) : state_(std::in_place_index<1>, std::move(failed)) {}  // NOLINT

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  // Only on success.
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  // Only on failure.
  const std::string& error() const { return std::get<1>(state_).text; }
  Failure failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, Failure> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failed) : failure_(std::move(failed)) {}  // NOLINT: implicit by design

  bool ok() const noexcept { return !failure_; }
  explicit operator bool() const noexcept { return ok(); }
  const std::string& error() const { return failure_->text; }
  Failure failure() const { return *failure_; }

 private:
  std::optional<Failure> failure_;
};

using Status = Result<void>;

inline Status success() { return {}; }

}  // namespace quillmark::shell
