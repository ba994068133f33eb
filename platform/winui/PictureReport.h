#pragma once
// What a render program (scripts/render) does with each picture it draws: draws it, checks the
// page as drawn (PageCheck.h), prints the findings, and keeps them for the program's part of the
// report that scripts/render gathers into "report.json" beside the pictures.
//
// A program makes one report, calls `draw` for every picture and `write` at the end:
//
//   PictureReport report(folder, "mq_kit_gallery", std::cout);
//   report.draw(*window->xamlRoot(), "gallery", 1.0);   // gallery-light@1x.png
//   report.write();
//
// Printed: the picture's path, one line per defect ("  contrast: 'Save' at Grid/… (dark, scale
// 2): …") and a summary line per picture. The part, "<program>.report.json" in the folder:
//   {"program": …, "pictures": [{"picture": "gallery-light@1x.png", "theme": "light",
//    "scale": 1, "defects": [{"check", "element", "path", "detail"}]}]}

#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/winui/PageCheck.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill::platform::winui {

class PictureReport {
 public:
  PictureReport(std::filesystem::path folder, std::string program, std::ostream& out);

  // Draws the window to <folder>/<page>-<theme>@<scale>x.png ("gallery-dark@2x.png", the theme
  // as the page is shown) and checks it. Throws hresult_error when the picture cannot be written.
  void draw(XamlRoot& root, const std::string& page, double scale);

  // Writes the program's part of the report (replacing an earlier one). Throws hresult_error
  // when it cannot be written.
  void write() const;

  std::size_t pictureCount() const noexcept { return pictures_.size(); }
  std::size_t defectCount() const noexcept;

 private:
  struct Picture {
    std::string file;
    std::string theme;
    double scale = 1;
    std::vector<PageDefect> defects;
  };
  std::filesystem::path folder_;
  std::string program_;
  std::ostream& out_;
  std::vector<Picture> pictures_;
};

}  // namespace murmurquill::platform::winui
