#include "app.hpp"
#include "quillmark/asset_table.hpp"
#include "quillmark/process.hpp"
#include "quillmark/shell/qt_backend.hpp"

namespace tellora {

int app_main(const quillmark::shell::CommandLine& command_line) {
  // Before anything allocates: the allocator settings the program runs with
  // (see process.hpp).
  quillmark::prepare_process();
  auto backend = quillmark::shell::make_qt_backend();
  return run(command_line, *backend, quillmark::make_context(quillmark::embedded_asset_table()));
}

}  // namespace tellora
