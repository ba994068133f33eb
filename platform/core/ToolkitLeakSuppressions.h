#pragma once
// The text and drawing libraries (fontconfig, Pango, HarfBuzz, Cairo, GLib and its object system)
// keep process-wide caches of fonts and types until exit and never free them: not leaks of ours,
// but LeakSanitizer would report them at the end of every program that lays out text. A program or
// test executable that draws names them once, in one of its files:
//
//   MQ_SUPPRESS_TOOLKIT_LEAKS("")                   the toolkit's libraries
//   MQ_SUPPRESS_TOOLKIT_LEAKS("leak:libXau\n")      and more of its own
#define MQ_TOOLKIT_LEAK_SUPPRESSIONS \
  "leak:libfontconfig\nleak:libpango\nleak:libharfbuzz\nleak:libcairo\nleak:libglib\nleak:libgobject\n" \
  "leak:libatk\nleak:libatspi\nleak:libdbus\n"
#define MQ_SUPPRESS_TOOLKIT_LEAKS(more) \
  extern "C" const char* __lsan_default_suppressions() { return MQ_TOOLKIT_LEAK_SUPPRESSIONS more; }
