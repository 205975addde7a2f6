#pragma once
// Serving the asset table to the web view: one request's address in, one
// response out. A pure function of the table, the path and the origin; the
// shell copies the response into its own request-handling types.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillmark/asset_table.hpp"

namespace quillmark {

struct Response {
  std::uint16_t status = 0;
  std::string content_type;
  // Further headers, in order; content_type is not repeated here.
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

// Answers a request at the application origin. `request_url_path` is the part
// of the address after the origin (path, query and fragment, e.g.
// "/Logo.png?v=2"); `requesting_origin` is echoed in
// "Access-Control-Allow-Origin".
//
// The path is cut at "?" or "#", loses one trailing "/", is percent-decoded
// (invalid escapes kept as they are, invalid UTF-8 replaced by U+FFFD) and
// then tried as itself, with ".html", with "/index.html", and finally as
// "index.html". A path that names nothing therefore gets the interface
// document; only a table without "/index.html" answers 500.
Response serve_asset(const AssetTable& table, std::string_view request_url_path, std::string_view requesting_origin);

}  // namespace quillmark
