#pragma once
// Spans that set one part of their text's look: Bold (weight Bold), Italic (style Italic) and
// Underline (an underline). Inlines inside them may still set their own.

#include "platform/winui/TextElements.h"

namespace murmurquill::platform::winui {

class Bold : public Span {
 public:
  MQ_WINUI_TYPE()
  Bold();
};

class Italic : public Span {
 public:
  MQ_WINUI_TYPE()
  Italic();
};

class Underline : public Span {
 public:
  MQ_WINUI_TYPE()
  Underline();
};

}  // namespace murmurquill::platform::winui
