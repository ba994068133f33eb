/*
 * Renders pages to pictures, checks each page as drawn and gathers the findings into one JSON part
 * per program. `draw` appends to `pictures_`, which `defectCount` and `write` only read, so
 * `write` reports just the pictures drawn before it.
 */
#include "platform/winui/PictureReport.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <system_error>
#include <utility>

#include "platform/winui/HresultError.h"
#include "platform/winui/Renderer.h"

namespace murmurquill::platform::winui {

// The stream is held by reference and has to outlive the report.
PictureReport::PictureReport(std::filesystem::path folder, std::string program, std::ostream& out)
    : folder_(std::move(folder)), program_(std::move(program)), out_(out) {}

void PictureReport::draw(XamlRoot& root, const std::string& page, double scale) {
  const std::string theme = pageThemeName(root);
  std::ostringstream name;
  // Default stream formatting drops trailing zeros, so a scale of 1.0 gives "@1x" and 1.5 gives
  // "@1.5x".
  name << page << "-" << theme << "@" << scale << "x.png";
  const auto file = folder_ / name.str();
  // Comes before the check and the printing: when it throws, the picture is neither printed nor
  // kept.
  renderToPng(root, file, {scale});
  Picture picture{name.str(), theme, scale, checkRenderedPage(root, scale)};
  out_ << file.string() << "\n";
  for (const auto& defect : picture.defects) out_ << "  " << describePageDefect(defect) << "\n";
  out_ << "  " << picture.file << ": "
       << (picture.defects.empty()
               ? std::string("no defects")
               : std::to_string(picture.defects.size()) + (picture.defects.size() == 1 ? " defect" : " defects"))
       << "\n";
  // Moved in last, because the lines above still read `picture`.
  pictures_.push_back(std::move(picture));
}

std::size_t PictureReport::defectCount() const noexcept {
  std::size_t n = 0;
  for (const auto& p : pictures_) n += p.defects.size();
  return n;
}

void PictureReport::write() const {
  nlohmann::json pictures = nlohmann::json::array();
  for (const auto& p : pictures_) {
    nlohmann::json defects = nlohmann::json::array();
    for (const auto& d : p.defects)
      defects.push_back(
          {{"check", pageDefectKindName(d.kind)}, {"element", d.element}, {"path", d.path}, {"detail", d.detail}});
    pictures.push_back({{"picture", p.file}, {"theme", p.theme}, {"scale", p.scale}, {"defects", std::move(defects)}});
  }
  const nlohmann::json part{{"program", program_}, {"pictures", std::move(pictures)}};
  // Written beside and renamed over, so a reader never sees half a report.
  const auto path = folder_ / (program_ + ".report.json");
  // Same folder as the target, so the rename does not cross file systems.
  auto partial = path;
  partial += ".partial";
  {
    // The inner block closes the stream before the rename; Windows can refuse to rename a file
    // that is still open.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    // Invalid UTF-8 in a string is written as the replacement character; the default handler would
    // throw and lose the report.
    out << part.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    // Buffered output may fail only when flushed, so the stream is tested here, before the earlier
    // report is replaced.
    if (!out.flush()) throw hresult_error(hr::fail, u"The report could not be written");
  }
  std::error_code ec;
  // The `error_code` overload does not throw, which lets a failure surface as `hresult_error` like
  // the other one.
  std::filesystem::rename(partial, path, ec);
  if (ec) throw hresult_error(hr::fail, u"The report could not be written");
}

}  // namespace murmurquill::platform::winui
