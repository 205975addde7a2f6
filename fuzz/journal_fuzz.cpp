// Fuzzes the storage journal's reader on damaged files. The input is the file
// itself. Whatever the bytes, reading never fails; and what it read, written
// out again as a compacted journal, reads back whole with the same values.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "quillmark/shell/page_text.hpp"
#include "quillmark/shell/storage_journal.hpp"

namespace journal = quillmark::shell::journal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const journal::Image image = journal::read_journal(std::span(data, size));
  for (const auto& [key, entry] : image.state.entries()) {
    if (!quillmark::shell::is_page_text(key)) std::abort();
    if (entry.value && (!quillmark::shell::is_page_text(*entry.value) ||
                        quillmark::shell::utf16_length(*entry.value) != entry.length))
      std::abort();
  }
  if (image.append_at > size) std::abort();

  const std::string again = journal::encode_snapshot(image.state);
  const journal::Image reread =
      journal::read_journal(std::span(reinterpret_cast<const std::uint8_t*>(again.data()), again.size()));
  if (reread.status != journal::Image::Status::intact || reread.append_at != again.size()) std::abort();
  if (reread.state.values() != image.state.values()) std::abort();
  return 0;
}
