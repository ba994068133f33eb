/*
 * Assembles the text of one self-closing XAML element; the attributes are pasted in as given,
 * unescaped.
 */
#include "Views/Shared/Controls/WinUI/KitMarkup.h"

namespace murmurquill::winUI {

std::u16string oneElement(std::u16string_view tag, std::u16string_view attributes) {
  return u"<" + std::u16string(tag) + u" " + std::u16string(presentationXmlns) + u" " + std::u16string(attributes) +
         u"/>";
}

}  // namespace murmurquill::winUI
