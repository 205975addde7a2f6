// Serving requests from the asset table: which asset a request address gets,
// its content type and headers, and the answer when nothing is found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asset_fixture.hpp"
#include "quillmark/asset_build.hpp"
#include "quillmark/serve.hpp"

namespace {

using quillmark::serve_asset;
using quillmark::testing::Bytes;
using quillmark::testing::bytes_of;
using quillmark::OwnedAssetTable;

// Origin handed to serve_asset by most tests here; the header test passes a different one to show
// that the answer echoes whatever origin it is given.
constexpr std::string_view kOrigin = "quillmark://localhost";
// These leading bytes are recognised by the content-type check as a PNG signature. Prefixing them
// to a body makes it image/png whatever the key's extension, as the /photo.bin row below shows.
const std::string kPng = "\x89PNG\r\n\x1a\n";
// These are the three bytes the path decoder puts in place of an invalid UTF-8 sequence. Keys and
// expected paths are built from this constant rather than repeating the escapes.
const std::string kReplacement = "\xEF\xBF\xBD";

// Each file's content is its own key, so a body names the asset served.
std::vector<std::pair<std::string, Bytes>> site(bool with_index) {
  // Each key serves one rule in the routing table below: exact names, percent and UTF-8 cases.
  // There are also groups where several keys could match a single request, so the order of tries
  // becomes visible.
  std::vector<std::string> keys = {"/Logo.png",   "/Logo_Square.png", "/about.html",     "/docs/index.html",
                                   "/50%off.txt", "/\xC3\xA9.txt",    "/" + kReplacement + ".txt",
                                   // two or three candidates for one request
                                   "/guide.html", "/guide/index.html", "/notes", "/notes.html", "/notes/index.html"};
  // Only with_index adds the fallback document. Without it, a request that matches nothing has
  // nowhere to fall back and answers 500, which the later tests rely on.
  if (with_index) keys.push_back("/index.html");
  std::vector<std::pair<std::string, Bytes>> files;
  // Each file's content is its own key, so the chosen asset can be read straight from the body.
  // For example, a request for /about yields the body "/about.html".
  for (const auto& key : keys) files.emplace_back(key, bytes_of(key));
  return files;
}

// Builds the string from the byte range, so embedded NUL bytes stay in the text and compare
// exactly against key names and error texts.
std::string body_text(const quillmark::Response& r) { return std::string(r.body.begin(), r.body.end()); }

TEST(ServeAsset, RequestAddressesReachTheirAssets) {
  const OwnedAssetTable fixture(site(true));
  struct Case {
    std::string request;
    std::string served;
  };
  // Each row is a request and the key expected to be served. The guide and notes rows show the
  // order of tries: first the decoded path itself, then the path plus ".html", then the path plus
  // "/index.html", and finally the document.
  const std::vector<Case> cases = {
      {"", "/index.html"},                            // the origin's root
      {"/", "/index.html"},                           //
      {"/index.html", "/index.html"},                 //
      {"/index.html/", "/index.html"},                // one trailing "/" removed
      {"/Logo.png?v=2#top", "/Logo.png"},             // query and fragment cut
      {"/Logo.png#top?v=2", "/Logo.png"},             //
      {"/Logo%5FSquare.png", "/Logo_Square.png"},     // percent-decoded
      {"/Logo%5fSquare.png", "/Logo_Square.png"},     //
      {"/about", "/about.html"},                      // with ".html"
      {"/docs", "/docs/index.html"},                  // with "/index.html"
      {"/docs/", "/docs/index.html"},                 //
      {"/guide", "/guide.html"},                      // the first try wins: ".html" before "/index.html"
      {"/guide/", "/guide.html"},                     //
      {"/guide/index.html", "/guide/index.html"},     //
      {"/notes", "/notes"},                           // the path itself before both
      {"/notes/", "/notes"},                          //
      {"/notes.html", "/notes.html"},                 //
      {"/docs//", "/docs/index.html"},                //
      {"//Logo.png", "/Logo.png"},                    // repeated separators count once
      {"/docs///index.html", "/docs/index.html"},     //
      {"/\\Logo.png", "/Logo.png"},                   // backslashes separate parts
      {"/docs\\index.html", "/docs/index.html"},      //
      {"/docs%2Findex.html", "/docs/index.html"},     // decoded before splitting
      {"/docs%5Cindex.html", "/docs/index.html"},     //
      {"/50%off.txt", "/50%off.txt"},                 // invalid escape kept as it is
      {"/%C3%A9.txt", "/\xC3\xA9.txt"},               // UTF-8 decoded
      {"/%FF.txt", "/" + kReplacement + ".txt"},      // invalid byte replaced
      {"/%E2%82.txt", "/" + kReplacement + ".txt"},   // cut-off sequence: one replacement
      {"/\xFF.txt", "/" + kReplacement + ".txt"},     // raw invalid byte replaced too
      {"/nowhere", "/index.html"},                    // nothing named: the document
      {"/nowhere.png", "/index.html"},                //
      {"/logo.png", "/index.html"},                   // keys are case-sensitive
      {"/../index.html?x", "/index.html"},            //
  };
  for (const auto& c : cases) {
    // Many rows expect the same key, so the trace labels a failure with its request.
    SCOPED_TRACE("request \"" + c.request + "\"");
    const auto response = serve_asset(fixture.table(), c.request, kOrigin);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(body_text(response), c.served);
  }
}

// The body's signature is checked before the extension. Extension matching ignores case, so
// /STYLE.CSS gives text/css, and a key with neither a signature nor a known extension gives
// application/octet-stream.
TEST(ServeAsset, ContentTypeFollowsTheSignatureThenTheExtension) {
  const OwnedAssetTable fixture({
      {"/index.html", bytes_of("<!DOCTYPE html>")},
      {"/Logo.png", bytes_of(kPng + "logo")},
      {"/photo.bin", bytes_of(kPng + "photo")},  // signature beats extension
      {"/fake.png", bytes_of("not an image")},   // no signature: extension
      {"/STYLE.CSS", bytes_of("body {}")},
      {"/app.js", bytes_of("let a;")},
      {"/README", bytes_of("plain")},
  });
  // /missing.png gets text/html rather than image/png, because the type follows the asset actually
  // served (here the fallback document), not the name requested.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html"},
      {"/Logo.png", "image/png"},
      {"/photo.bin", "image/png"},
      {"/fake.png", "image/png"},
      {"/STYLE.CSS", "text/css"},
      {"/app.js", "text/javascript"},
      {"/README", "application/octet-stream"},
      {"/missing.png", "text/html"},  // the document served in its place
  };
  for (const auto& [request, type] : cases) {
    const auto response = serve_asset(fixture.table(), request, kOrigin);
    EXPECT_EQ(response.content_type, type) << request;
  }
}

// Both fixtures are checked: with the document, /nowhere is a 200 fallback; without it, a 500.
// Each kind of answer must carry exactly one header, which echoes the requesting origin.
TEST(ServeAsset, AnswersCarryTheRequestingOriginAndNoPolicy) {
  const OwnedAssetTable with_index(site(true));
  const OwnedAssetTable without_index(site(false));
  for (const auto* fixture : {&with_index, &without_index}) {
    const auto response = serve_asset(fixture->table(), "/nowhere", "http://other.origin:8080");
    // This is an ASSERT, so the [0] reads below never index an empty header list.
    ASSERT_EQ(response.headers.size(), 1u);
    EXPECT_EQ(response.headers[0].first, "Access-Control-Allow-Origin");
    EXPECT_EQ(response.headers[0].second, "http://other.origin:8080");
  }
}

// With no /index.html, a miss answers 500 in text/plain. The body shows the decoded path with its
// leading slash and one trailing slash removed, and the query cut off. An empty request or "/"
// reports index.html.
TEST(ServeAsset, WithoutTheDocumentNothingFoundAnswers500WithThePath) {
  // The body shows the decoded path P exactly.
  const OwnedAssetTable fixture(site(false));
  // Escapes that are not valid (%zz, %4 and a lone %) stay literal. %00 decodes to a real NUL
  // byte, which is why that expected string is built with an explicit length of 2.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "index.html"},
      {"/", "index.html"},
      {"/missing/", "missing"},
      {"/a%2Fb?x=/y", "a/b"},
      {"/a%zz%4%", "a%zz%4%"},
      {"/%00x", std::string("\0x", 2)},
      {"/%F0%9F%98%80", "\xF0\x9F\x98\x80"},                              // valid four-byte character
      {"/%C3%A9%FF", "\xC3\xA9" + kReplacement},                          //
      {"/%C0%AF", kReplacement + kReplacement},                           // never-valid lead byte
      {"/%F0%9F%98", kReplacement},                                       // cut off: one replacement
      {"/%ED%A0%80", kReplacement + kReplacement + kReplacement},         // surrogate
      {"/%F4%90%80%80", kReplacement + kReplacement + kReplacement + kReplacement},  // above U+10FFFF
      {"/%E2%82%E2%82%AC", kReplacement + "\xE2\x82\xAC"},               // broken, then a valid euro sign
  };
  for (const auto& [request, path] : cases) {
    SCOPED_TRACE("request \"" + request + "\"");
    const auto response = serve_asset(fixture.table(), request, kOrigin);
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.content_type, "text/plain");
    EXPECT_EQ(body_text(response), "asset not found: " + path);
  }
}

// Cutting the stored stream of /Logo.png in half makes it unreadable. The server then treats the
// key as absent and serves the fallback document with 200 and text/html instead of answering with
// an error.
TEST(ServeAsset, ADamagedStreamIsServedAsAbsent) {
  OwnedAssetTable fixture(site(true));
  // damaged is a local copy of the stored bytes; it is shortened and then written back with
  // set_stream.
  Bytes damaged = fixture.stream("/Logo.png");
  damaged.resize(damaged.size() / 2);
  fixture.set_stream("/Logo.png", damaged);
  const auto response = serve_asset(fixture.table(), "/Logo.png", kOrigin);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.content_type, "text/html");
  EXPECT_EQ(body_text(response), "/index.html");
}

// Runs against the table built into the program rather than a fixture, comparing each served body
// with the matching file read from frontend_dir.
TEST(ServeAsset, TheEmbeddedTableServesEveryFrontendFile) {
  const auto table = quillmark::embedded_asset_table();
  const auto index = quillmark::testing::read_bytes(quillmark::testing::frontend_dir() / "index.html");
  // All four requests, including an unknown path carrying a query and a fragment, must yield
  // index.html byte for byte.
  for (std::string_view request : {"", "/", "/index.html", "/no/such/page?x#y"}) {
    const auto response = serve_asset(table, request, kOrigin);
    EXPECT_EQ(response.status, 200) << request;
    EXPECT_EQ(response.content_type, "text/html") << request;
    EXPECT_TRUE(quillmark::testing::same_bytes(response.body, index)) << request;
  }
  for (const auto& [key, path] : quillmark::testing::frontend_files()) {
    // Appending "?v=1" checks that the query is cut for every real frontend file, not only for the
    // synthetic keys above.
    const auto response = serve_asset(table, key + "?v=1", kOrigin);
    EXPECT_EQ(response.status, 200) << key;
    EXPECT_TRUE(quillmark::testing::same_bytes(response.body, quillmark::testing::read_bytes(path))) << key;
    // Only keys ending in .png have their type checked; the other files are compared by body
    // alone.
    if (key.ends_with(".png")) {
      EXPECT_EQ(response.content_type, "image/png") << key;
    }
  }
}

}  // namespace
