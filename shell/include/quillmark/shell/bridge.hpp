#pragma once
// Handling of one bridge request, from the page's message to its answer.
//
// In order (each step answers and stops when it fails):
//   1. a message that is not a request (no JSON object, no call id) cannot be
//      answered: one line on the standard error stream;
//   2. no invoke key: refused with an error answer; a key that differs from
//      this start's: dropped WITHOUT an answer, one line on the standard error
//      stream that shows neither key;
//   3. the service named in the command key must be registered ("plugin NAME
//      not found") and must have the command (a not-found error); keys without
//      the "plugin:" prefix are the program's own commands, of which there are
//      none;
//   4. the command authority decides for the sending window and web view and
//      the page's current address (only the application origin is local):
//      "Command KEY not allowed by ACL";
//   5. the admitted command runs on a worker thread; its JSON result fulfils
//      the page's promise, its error text rejects it.
// Answers are delivered to the sending web view on the main thread.
// handle() never throws.
#include <string_view>

#include "quillmark/shell/backend.hpp"
#include "quillmark/shell/types.hpp"

namespace quillmark::shell {

class Application;

// Whether `address` is a page of the application origin (scheme and host
// equal, no port, no user info).
bool is_app_address(std::string_view address, const AppOrigin& origin);

class Bridge {
 public:
  explicit Bridge(Application& app) : app_(app) {}
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  void handle(const Sender& sender, std::string_view message);

 private:
  Application& app_;
};

}  // namespace quillmark::shell
