// What the shell decides for files it writes without asking, and for the
// printer's media: names of downloads, the CUPS media of the printed page.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "quillmark/shell/file_names.hpp"
#include "quillmark/shell/print_media.hpp"

namespace {

using quillmark::shell::cups_media;
using quillmark::shell::free_file_name;
using quillmark::shell::PrintSetup;

TEST(DownloadNames, NeverTheNameOfAFileThatExists) {
  struct Case {
    const char* name;
    std::set<std::string> taken;
    const char* expected;
  };
  const Case cases[] = {
      {"Tellora_Templates_Backup_2026-12-15.json", {}, "Tellora_Templates_Backup_2026-12-15.json"},
      {"backup.json", {"backup.json"}, "backup (1).json"},
      {"backup.json", {"backup.json", "backup (1).json", "backup (2).json"}, "backup (3).json"},
      // Only a gap counts: the first free number wins.
      {"backup.json", {"backup.json", "backup (2).json"}, "backup (1).json"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (1).gz"},
      {"notes", {"notes"}, "notes (1)"},
      {".profile", {".profile"}, ".profile (1)"},
      {"", {}, "download"},
      {"", {"download"}, "download (1)"},
  };
  for (const Case& c : cases) {
    const std::string got = free_file_name(c.name, [&](std::string_view n) { return c.taken.count(std::string(n)) > 0; });
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// What CUPS makes of "Custom.<w>x<h>mm": hundredths of a millimetre, rounded
// down, then whole points for the printer, rounded down again.
double points_at_printer(const std::string& side_mm) {
  const double hundredths = std::floor(std::stod(side_mm) * 100.0 + 1e-9);
  return std::floor(hundredths * 72.0 / 2540.0);
}

TEST(PrintMedia, ThePrinterGetsThePageInTheNearestWholePoints) {
  struct Case {
    PrintSetup page;
    const char* media;
    double width_points;
    double height_points;
  };
  const Case cases[] = {
      // The cheque leaf: 504.57 x 255.12 pt; "Custom.178x90mm" would reach the
      // printer as 504 pt, 0.2 mm short.
      {{178, 90}, "Custom.178.16x89.96mm", 505, 255},
      {{177.8, 90}, "Custom.177.80x89.96mm", 504, 255},
      {{210, 297}, "Custom.209.91x297.04mm", 595, 842},
      {{100, 50}, "Custom.99.84x50.10mm", 283, 142},
  };
  for (const Case& c : cases) {
    const std::string media = cups_media(c.page);
    EXPECT_EQ(media, c.media);
    const std::string sides = media.substr(7, media.size() - 9);
    const auto x = sides.find('x');
    EXPECT_EQ(points_at_printer(sides.substr(0, x)), c.width_points) << media;
    EXPECT_EQ(points_at_printer(sides.substr(x + 1)), c.height_points) << media;
    EXPECT_EQ(c.width_points, std::round(c.page.page_width_mm * 72 / 25.4)) << media;
    EXPECT_EQ(c.height_points, std::round(c.page.page_height_mm * 72 / 25.4)) << media;
  }
}

}  // namespace
