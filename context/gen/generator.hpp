#pragma once
// The build-time generator: one executable, one subcommand per generated file.
// Each subcommand lives in its own gen_*.cpp and registers itself with a
// static Registrar, so adding one touches no shared file.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark::gen {

using Args = std::span<const std::string>;
using Command = int (*)(Args args);

struct Registrar {
  Registrar(std::string_view name, std::string_view usage, Command command);
};

// Reads a whole file; throws quillmark::Error when it cannot.
std::vector<unsigned char> read_file(const std::string& path);
// Writes the file only when its content differs, so unchanged output does not
// trigger rebuilds. Throws quillmark::Error on failure.
void write_if_changed(const std::string& path, std::string_view content);
// Appends bytes as a C++ initializer body ("0x12,0x34,...") with line breaks.
void append_bytes(std::string& out, std::span<const unsigned char> bytes);
// Appends a C++ string literal that holds exactly `text` (escaped, split into
// chunks the compiler accepts).
void append_string_literal(std::string& out, std::string_view text);

}  // namespace quillmark::gen
