#pragma once
// The media a print job asks a CUPS printer for.
#include <string>

#include "quillmark/shell/backend.hpp"

namespace quillmark::shell {

// The CUPS "media" option for `page`: a custom size of the page's width and
// height, each the nearest whole number of points.
//
// CUPS keeps a custom media size in hundredths of a millimetre and hands the
// printer whole points, rounding down both times: "Custom.178x90mm" reaches
// the printer as 504 x 255 pt, 177.8 mm wide. So each side is written in
// hundredths of a millimetre rounded up from the whole points it should land
// on: 178 x 90 mm gives "Custom.178.16x89.96mm", which reaches the printer as
// 505 x 255 pt (178.15 x 89.96 mm).
std::string cups_media(const PrintSetup& page);

}  // namespace quillmark::shell
