/*
 * Runs the build-time generator. Each Registrar created during static initialisation files its
 * subcommand and usage in one name-sorted registry, and main looks up the first argument there and
 * calls that command with the remaining arguments. Shared helpers read whole files, rewrite a file
 * only when its bytes change, and emit bytes or text as C++ initializer or string-literal source.
 */
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "generator.hpp"
#include "quillmark/error.hpp"

namespace quillmark::gen {
namespace {

struct Entry {
  std::string usage;
  Command command;
};

// A function-local static, so Registrars in other translation units can register during static
// initialisation whatever order those run in.
std::map<std::string, Entry, std::less<>>& registry() {
  static std::map<std::string, Entry, std::less<>> commands;
  return commands;
}

}  // namespace

Registrar::Registrar(std::string_view name, std::string_view usage, Command command) {
  // emplace keeps the first registration of a name; a later one with the same name is dropped.
  registry().emplace(std::string(name), Entry{std::string(usage), command});
}

std::vector<unsigned char> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("cannot open " + path);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Error("cannot read " + path);
  return bytes;
}

void write_if_changed(const std::string& path, std::string_view content) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream old;
      old << in.rdbuf();
      // An old file that is missing or fails to open falls through to a full write.
      if (old.str() == content) return;
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw Error("cannot write " + path);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  // Checked after close so that a failed final flush is reported too.
  if (!out) throw Error("cannot write " + path);
}

void append_bytes(std::string& out, std::span<const unsigned char> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t column = 0;
  for (unsigned char b : bytes) {
    out += "0x";
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
    out += ',';
    // Twenty bytes per line, each written as five characters such as "0x1f,", gives 100-character
    // lines.
    if (++column == 20) {
      out += '\n';
      column = 0;
    }
  }
}

void append_string_literal(std::string& out, std::string_view text) {
  // Split into pieces well below the compilers' literal limits; adjacent
  // literals are concatenated by the compiler.
  constexpr std::size_t kPiece = 2000;
  if (text.empty()) {
    out += "\"\"";
    return;
  }
  for (std::size_t at = 0; at < text.size(); at += kPiece) {
    std::string_view piece = text.substr(at, kPiece);
    out += "\"";
    for (char ch : piece) {
      const auto c = static_cast<unsigned char>(ch);
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        // Closes the literal after each newline and opens the next on a new source line, keeping
        // generated lines short.
        case '\n': out += "\\n\"\n\""; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '?': out += "\\?"; break;  // no trigraphs
        default:
          if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            // Always three octal digits, so a following digit cannot extend the escape; byte 0x7f
            // becomes \177.
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
      }
    }
    out += "\"\n";
  }
}

}  // namespace quillmark::gen

int main(int argc, char** argv) {
  using namespace quillmark::gen;
  std::vector<std::string> args(argv + 1, argv + argc);
  auto usage = [] {
    std::fputs("usage: quillmark_gen <command> [args...]\n", stderr);
    for (const auto& [name, entry] : registry()) std::fprintf(stderr, "  %s %s\n", name.c_str(), entry.usage.c_str());
    return 2;
  };
  if (args.empty()) return usage();
  auto it = registry().find(args.front());
  if (it == registry().end()) return usage();
  try {
    // An exception from a command gives exit status 1, while a missing or unknown command prints
    // the usage and gives 2.
    return it->second.command(Args(args).subspan(1));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillmark_gen %s: %s\n", args.front().c_str(), e.what());
    return 1;
  }
}
