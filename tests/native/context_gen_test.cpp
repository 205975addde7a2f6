// The build step of the application context refuses inputs it cannot use,
// with a message that says why.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The exit status as pclose reports it, and everything the tool printed on stdout and stderr
// together.
struct GenRun {
  int status;
  std::string output;
};

// Runs quillmark_gen with `args` and collects what it prints.
GenRun generate(const std::string& args) {
  // "2>&1" sends stderr into the same pipe, so the refusal messages the tests search for are
  // captured. QUILLMARK_BINARY_DIR must be defined when this file is compiled.
  const std::string command = std::string(QUILLMARK_BINARY_DIR) + "/context/quillmark_gen " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  // A failed popen gives status -1 and a message, so tests that expect a nonzero status cannot
  // pass silently.
  if (pipe == nullptr) return {-1, "cannot run " + command};
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  // pclose waits for the tool and returns its termination status, which is nonzero when the tool
  // refuses its input.
  return {pclose(pipe), output};
}

// Gives each test its own directory named after the test. SetUp deletes and recreates it, so files
// left by an earlier run cannot affect the result.
class ContextGenerator : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(QUILLMARK_BINARY_DIR) / "context_gen_test" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // Writes in binary mode so the icon bytes reach the tool unchanged, and returns the path to pass
  // on the command line.
  std::string file(const std::string& name, const std::string& content) const {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  std::string out() const { return (dir_ / "out.cpp").string(); }

  fs::path dir_;
};

// ---- window-icon -----------------------------------------------------------------------

void put(std::string& s, std::size_t at, std::uint32_t value, std::size_t width) {
  // Stores value little-endian in width bytes starting at `at`; e.g. put(s, 14, 0x1234, 4) writes
  // 34 12 00 00. The string must already be long enough.
  for (std::size_t i = 0; i < width; ++i) s[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// The defaults describe an icon the tool accepts; each refusal case changes one field.
struct IconSpec {
  int directory_size = 32;  // width and height in the directory entry
  std::uint32_t bits = 32;
  std::uint32_t compression = 0;
  std::uint8_t alpha = 255;  // alpha of pixel (3, 4)
  bool png = false;
  std::uint32_t claimed_length = 0;  // 0: the real length
};

// An .ico file with one image as `spec` describes it.
std::string make_icon(const IconSpec& spec) {
  // A 40-byte bitmap header, 32×32 pixels of 4 bytes, and 32 rows of 4 bytes: 4264 bytes.
  const std::size_t image = 40 + 32 * 32 * 4 + 32 * 4;
  // A 6-byte header and one 16-byte directory entry come before the image: 4286 bytes in all,
  // zero-filled.
  std::string ico(6 + 16 + image, '\0');
  put(ico, 2, 1, 2);
  put(ico, 4, 1, 2);
  ico[6] = static_cast<char>(spec.directory_size);
  ico[7] = static_cast<char>(spec.directory_size);
  put(ico, 10, 1, 2);
  put(ico, 12, 32, 2);
  // The image length stored in the directory entry. Overriding it lets tests claim more bytes than
  // the file holds (100000) or fewer than the bitmap needs (1000).
  put(ico, 14, spec.claimed_length ? spec.claimed_length : static_cast<std::uint32_t>(image), 4);
  put(ico, 18, 22, 4);
  put(ico, 22, 40, 4);
  put(ico, 26, 32, 4);
  // Bitmap height 64 is twice the 32 rows, as icon bitmaps count both the colour rows and the mask
  // rows.
  put(ico, 30, 64, 4);
  put(ico, 34, 1, 2);
  put(ico, 36, spec.bits, 2);
  put(ico, 38, spec.compression, 4);
  // Sets the fourth byte of every 4-byte pixel, its alpha, to 255, so the default icon is fully
  // opaque.
  for (std::size_t p = 0; p < 32 * 32; ++p) ico[22 + 40 + p * 4 + 3] = static_cast<char>(255);
  // Rows are stored bottom-up, so pixel (3, 4) sits in stored row 31 − 4 = 27, at byte 22 + 40 +
  // (27·32 + 3)·4 + 3. The alpha 128 case expects exactly "pixel (3, 4)" in the message.
  ico[22 + 40 + ((31 - 4) * 32 + 3) * 4 + 3] = static_cast<char>(spec.alpha);
  // Overwrites the start of the image with the PNG signature, so the tool sees a PNG-compressed
  // image.
  if (spec.png) ico.replace(22, 4, "\x89PNG");
  return ico;
}

TEST_F(ContextGenerator, AcceptsAnOpaque32BitIcon) {
  const GenRun run = generate("window-icon " + file("ok.ico", make_icon({})) + " " + out());
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(fs::exists(out()));
}

// Each broken icon must make the tool exit nonzero and print its message. All cases reuse bad.ico,
// rewritten before each run.
TEST_F(ContextGenerator, RefusesIconsItCannotUse) {
  struct Case {
    const char* what;
    std::string content;
    const char* message;
  };
  const Case cases[] = {
      {"not an icon", "hello, world", "not an icon file"},
      {"no 32x32 image", make_icon({.directory_size = 16}), "holds no 32x32 image"},
      {"PNG image", make_icon({.png = true}), "PNG-compressed"},
      {"8-bit image", make_icon({.bits = 8}), "not an uncompressed 32-bit bitmap"},
      {"bit fields", make_icon({.compression = 3}), "not an uncompressed 32-bit bitmap"},
      {"translucent pixel", make_icon({.alpha = 128}), "not fully opaque: pixel (3, 4) has alpha 128"},
      {"image beyond the file", make_icon({.claimed_length = 100000}), "lies outside the file"},
      {"image cut short", make_icon({.claimed_length = 1000}), "is cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GenRun run = generate("window-icon " + file("bad.ico", c.content) + " " + out());
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
}

// ---- page-scripts ------------------------------------------------------------------------

TEST_F(ContextGenerator, RefusesPageScriptListsItCannotUse) {
  struct Case {
    const char* what;
    std::string scripts;  // NAME KIND FILE triples
    const char* message;
  };
  // One valid script file reused by every case, so each failure comes from the listed triples
  // alone.
  const std::string js = file("a.js", "window.a = 1;");
  const Case cases[] = {
      {"name is no identifier", "bridge-core shell " + js, "\"bridge-core\" is not a C++ identifier"},
      {"name starts with a digit", "2fa shell " + js, "\"2fa\" is not a C++ identifier"},
      {"name listed twice", "a global " + js + " a shell " + js, "\"a\" is listed twice"},
      {"unknown kind", "a plugin " + js, "kind \"plugin\", not global or shell"},
      {"file missing", "a global " + (dir_ / "missing.js").string(), "cannot open"},
      {"incomplete triple", "a global", "usage: page-scripts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GenRun run = generate("page-scripts " + (dir_ / "out.hpp").string() + " " + out() + " " + c.scripts);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
  // Two well-formed triples with distinct names, one of each kind, succeed, even though they share
  // one file.
  const GenRun ok = generate("page-scripts " + (dir_ / "out.hpp").string() + " " + out() + " a global " + js +
                             " b shell " + js);
  EXPECT_EQ(ok.status, 0) << ok.output;
}

// ---- grant -------------------------------------------------------------------------------

constexpr const char* kCatalogue = R"({
  // comments are allowed
  "core:window": {
    "commands": ["minimize"],
    "sets": { "default": ["allow-minimize"], "loop": ["loop2"], "loop2": ["loop"] }
  }
})";

// Each case pairs a capability description with a service catalogue; the tool must exit nonzero
// and print the message. The catalogue's sets "loop" and "loop2" name each other, so resolving
// core:window:loop ends with "nest too deeply".
TEST_F(ContextGenerator, RefusesCapabilitiesItCannotResolve) {
  struct Case {
    const char* what;
    std::string description;
    std::string catalogue;
    const char* message;
  };
  const std::string ok_catalogue = kCatalogue;
  // Builds a description for window "main" with the given pages value and permission list; pages
  // defaults to "local", the only value accepted.
  auto capability = [](const std::string& permissions, const std::string& pages = "\"local\"") {
    return R"({ "windows": ["main"], "pages": )" + pages + R"(, "permissions": [)" + permissions + "] }";
  };
  const Case cases[] = {
      {"unknown permission", capability(R"("core:window:allow-fly")"), ok_catalogue,
       "unknown permission \"core:window:allow-fly\""},
      {"unknown service", capability(R"("dialog:default")"), ok_catalogue, "unknown service \"dialog\""},
      {"no service named", capability(R"("default")"), ok_catalogue, "is not of the form service:permission"},
      {"set cycle", capability(R"("core:window:loop")"), ok_catalogue, "nest too deeply"},
      {"remote pages", capability(R"("core:window:default")", "\"remote\""), ok_catalogue, "pages must be \"local\""},
      {"unknown field", capability(R"("core:window:default")"), R"({ "core:window": { "command": [] } })",
       "unknown field \"command\""},
      {"not JSON", "{ windows: }", ok_catalogue, "capability.jsonc: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GenRun run = generate("grant " + file("capability.jsonc", c.description) + " " +
                                file("services.jsonc", c.catalogue) + " " + out());
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
  // core:window:default resolves through the set "default" to allow-minimize, a command the
  // catalogue lists, so the tool exits 0.
  const GenRun ok = generate("grant " + file("capability.jsonc", capability(R"("core:window:default")")) + " " +
                             file("services.jsonc", ok_catalogue) + " " + out());
  EXPECT_EQ(ok.status, 0) << ok.output;
}

}  // namespace
