// A note document from the backend put on the rich editor and read back out, and rich text read
// from its RTF: neither may crash, hang or leave the read-out inconsistent with the editor.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "Views/Notes/NoteEditorMapping.h"
#include "fuzz/FuzzText.h"
#include "platform/winui/RichText.h"

namespace winui = murmurquill::platform::winui;
namespace notes = murmurquill::notes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string document(reinterpret_cast<const char*>(data), size);
  auto editor = winui::TextDocument::create();
  editor->setText(winui::TextSetOptions::None, u"Agenda\nToday [Image] and see docs\n\u2610 box");
  try {
    notes::applyDocument(*editor, document);
  } catch (const nlohmann::json::exception&) {
    // A document that is no note document is refused; what was applied before stays.
  }
  auto text = editor->getText(winui::TextGetOptions::UseLf);
  const auto rtf = editor->getText(winui::TextGetOptions::FormatRtf);
  const auto out = notes::documentFromEditor(*editor, text, rtf, {});
  if (!out.empty() && !nlohmann::json::accept(out)) __builtin_trap();
  // Without pictures the body is exactly the visible text: hidden link text never reaches it.
  if (text != editor->getText(winui::TextGetOptions::UseLf | winui::TextGetOptions::NoHidden)) __builtin_trap();

  // The same bytes as (mostly broken) RTF.
  auto reread = winui::TextDocument::create();
  reread->setText(winui::TextSetOptions::FormatRtf, u"{\\rtf1" + murmurquill::fuzz::unitsFromBytes(data, size));
  (void)reread->getText(winui::TextGetOptions::FormatRtf);
  return 0;
}
