#include "quillmark/shell/print_media.hpp"

#include <cmath>
#include <cstdio>

namespace quillmark::shell {
namespace {

constexpr double kPointsPerMm = 72.0 / 25.4;

// One side in millimetres with two decimals, landing on whole points.
std::string side(double mm) {
  const double points = std::round(mm * kPointsPerMm);
  const double hundredths = std::ceil(points / kPointsPerMm * 100.0 - 1e-6);
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", hundredths / 100.0);
  return text;
}

}  // namespace

std::string cups_media(const PrintSetup& page) {
  return "Custom." + side(page.page_width_mm) + "x" + side(page.page_height_mm) + "mm";
}

}  // namespace quillmark::shell
