#include "app.hpp"
#include "quillmark/asset_table.hpp"
#include "quillmark/shell/qt_backend.hpp"

namespace tellora {

int app_main(const quillmark::shell::CommandLine& command_line) {
  // TODO(prepare_process): call quillmark::prepare_process() here, first,
  // once context/include/quillmark/process.hpp is on this branch.
  auto backend = quillmark::shell::make_qt_backend();
  return run(command_line, *backend, quillmark::make_context(quillmark::embedded_asset_table()));
}

}  // namespace tellora
