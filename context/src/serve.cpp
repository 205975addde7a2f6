/*
 * Answers a request path from the asset table. It cuts the query and fragment, drops one trailing
 * "/", percent-decodes, replaces bad UTF-8 and drops the first character. Then it tries the path,
 * the path plus ".html", the path's "index.html" and the root "index.html", in that order, as
 * normalised keys. The content type comes from a known file signature, else from the extension.
 * Only when even the root document is absent is the answer a 500 with a text message.
 */
#include "quillmark/serve.hpp"

#include <uriparser/Uri.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace quillmark {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// Percent-decodes `text`; escapes that are not "%" and two hex digits stay as
// they are. uriparser works on zero-terminated text, so raw zero bytes are
// passed through between the pieces it decodes.
std::string percent_decode(std::string_view text) {
  // Each zero-free piece is copied into a std::string so uriparser can decode it in place. The
  // returned end marks the decoded length, which never exceeds the piece. For example, "a%20b"
  // followed by a zero byte and "c" yields "a b", the zero byte, then "c".
  std::string out;
  out.reserve(text.size());
  for (;;) {
    const std::size_t zero = text.find('\0');
    std::string piece(text.substr(0, zero));
    const char* end = uriUnescapeInPlaceExA(piece.data(), URI_FALSE, URI_BR_DONT_TOUCH);
    out.append(piece.data(), static_cast<std::size_t>(end - piece.data()));
    if (zero == std::string_view::npos) return out;
    out.push_back('\0');
    text.remove_prefix(zero + 1);
  }
}

// Replaces every ill-formed UTF-8 sequence by U+FFFD, one replacement per
// maximal subpart (the Unicode Standard's recommended practice, which is also
// what browsers do).
std::string repair_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t length = 0;
    // Only the second byte has a narrowed range, which depends on the lead byte. Later
    // continuation bytes are always 0x80 to 0xBF.
    unsigned char low = 0x80;  // allowed range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead == 0xE0) {
      length = 3;
      low = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
      length = 3;
    } else if (lead == 0xED) {
      length = 3;
      high = 0x9F;  // no surrogates
    } else if (lead == 0xF0) {
      length = 4;
      low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      length = 4;
    } else if (lead == 0xF4) {
      length = 4;
      high = 0x8F;  // nothing above U+10FFFF
    } else {
      out += kReplacementCharacter;
      ++i;
      continue;
    }
    std::size_t good = 1;
    while (good < length && i + good < text.size()) {
      const auto b = static_cast<unsigned char>(text[i + good]);
      const bool fits = good == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
      if (!fits) break;
      ++good;
    }
    if (good == length) {
      out.append(text.substr(i, length));
    } else {
      out += kReplacementCharacter;
    }
    // A broken sequence advances by the bytes that did fit, so the failing byte is examined again
    // as a lead. For example, E0 80 gives two replacements, while E2 82 at the end of the text
    // gives one for both bytes.
    i += good;
  }
  return out;
}

// Length of the first character of valid UTF-8 text.
std::size_t first_character_length(std::string_view text) {
  // Requires non-empty text. The caller checks this, and repair_utf8 has already run so the lead
  // byte gives the length. The min only guards the end of the text.
  const auto lead = static_cast<unsigned char>(text.front());
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return std::min(length, text.size());
}

// "/" followed by the path's parts joined by "/"; "/" and "\" both separate
// parts and runs of separators count once.
std::string key_for(std::string_view path) {
  std::string key;
  key.reserve(path.size() + 1);
  std::size_t at = 0;
  while (at < path.size()) {
    // For example, "a//b\c" gives "/a/b/c". At the last part end is size, so at moves past the end
    // and the loop stops.
    const std::size_t end = std::min(path.find_first_of("/\\", at), path.size());
    if (end > at) {
      key.push_back('/');
      key.append(path.substr(at, end - at));
    }
    at = end + 1;
  }
  // A path made only of separators, or an empty one, becomes the root key "/".
  if (key.empty()) key.push_back('/');
  return key;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix, std::size_t at = 0) {
  return bytes.size() >= at + prefix.size() && std::memcmp(bytes.data() + at, prefix.data(), prefix.size()) == 0;
}

std::string_view content_type_of(std::string_view key, std::span<const std::uint8_t> content) {
  // Content first: a known signature decides.
  using namespace std::string_view_literals;
  if (starts_with(content, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with(content, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts_with(content, "GIF87a"sv) || starts_with(content, "GIF89a"sv)) return "image/gif";
  // WebP is a RIFF file with "WEBP" at byte offset 8.
  if (starts_with(content, "RIFF"sv) && starts_with(content, "WEBP"sv, 8)) return "image/webp";
  if (starts_with(content, "wOFF"sv)) return "font/woff";
  if (starts_with(content, "wOF2"sv)) return "font/woff2";
  if (starts_with(content, "%PDF-"sv)) return "application/pdf";

  // Otherwise the extension of the path's last part.
  const std::string_view name = key.substr(key.find_last_of('/') + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string extension(name.substr(dot + 1));
  // The extension is compared in lower case, so "LOGO.PNG" maps to image/png. A name ending in "."
  // has an empty extension and falls to the default.
  std::transform(extension.begin(), extension.end(), extension.begin(), ascii_lower);
  struct Mapping {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr std::array<Mapping, 18> kTypes{{
      {"html", "text/html"},          {"htm", "text/html"},
      {"css", "text/css"},            {"js", "text/javascript"},
      {"mjs", "text/javascript"},     {"json", "application/json"},
      {"txt", "text/plain"},          {"svg", "image/svg+xml"},
      {"png", "image/png"},           {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},         {"gif", "image/gif"},
      {"webp", "image/webp"},         {"ico", "image/x-icon"},
      {"woff", "font/woff"},          {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},            {"pdf", "application/pdf"},
  }};
  for (const auto& m : kTypes) {
    if (m.extension == extension) return m.type;
  }
  return "application/octet-stream";
}

}  // namespace

Response serve_asset(const AssetTable& table, std::string_view request_url_path, std::string_view requesting_origin) {
  std::string_view raw = request_url_path.substr(0, request_url_path.find_first_of("?#"));
  // Only one trailing "/" is removed. For example, "/docs/" becomes "/docs", which leads to the
  // tries "/docs", "/docs.html", "/docs/index.html" and "/index.html".
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = repair_utf8(percent_decode(raw));
  if (path.empty()) {
    path = "index.html";
  } else {
    // Drops the first character whole, even when it is multi-byte, so the string stays valid
    // UTF-8.
    path.erase(0, first_character_length(path));
  }

  Response response;
  // The requesting origin is echoed on every answer, including the 500.
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(requesting_origin));
  const std::string tries[] = {key_for(path), key_for(path + ".html"), key_for(path + "/index.html"),
                               key_for("index.html")};
  for (const std::string& key : tries) {
    std::optional<std::vector<std::uint8_t>> content = table.get(key);
    if (!content) continue;
    response.status = 200;
    response.content_type = content_type_of(key, *content);
    response.body = std::move(*content);
    return response;
  }
  // Reached only when the root "index.html" is also missing, since it is the last try for every
  // path.
  response.status = 500;
  response.content_type = "text/plain";
  const std::string message = "asset not found: " + path;
  response.body.assign(message.begin(), message.end());
  return response;
}

}  // namespace quillmark
