#pragma once
// One running program per user and data folder.
//
// The first start holds a QLockFile in the data folder for its whole life and
// listens on a local socket named from the identifier, the user and the data
// folder; a later start finds the lock taken, sends its message over the
// socket and ends. A lock whose process has died is stale and taken over, so
// a killed program never blocks the next start.
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "quillmark/shell/backend.hpp"

class QLocalServer;
class QLockFile;

namespace quillmark::shell::qt {

class Instance {
 public:
  explicit Instance(const InstanceOptions& options);
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  ~Instance();

  Result<InstanceRole> claim();
  // A later start: gives the running one `message`, retrying for a while in
  // case it is still starting.
  Status message_primary(std::string_view message);
  // The first start, once the toolkit runs: hands every message of a later
  // start to `receiver` on the main thread.
  Status listen(std::function<void(const std::string&)> receiver);

 private:
  QString lock_path_;
  QString channel_;
  std::unique_ptr<QLockFile> lock_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace quillmark::shell::qt
