#pragma once
// Owned Cairo and Pango objects: each is released by its own destroy function when its holder
// ends, on every path out of the code that made it. Included by the drawing sources only (it
// brings Cairo's and Pango's headers).

#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>

namespace murmurquill::platform::winui {

struct CairoSurfaceRelease {
  void operator()(cairo_surface_t* s) const noexcept { cairo_surface_destroy(s); }
};
struct CairoContextRelease {
  void operator()(cairo_t* cr) const noexcept { cairo_destroy(cr); }
};
struct GObjectRelease {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
struct PangoFontDescriptionRelease {
  void operator()(PangoFontDescription* d) const noexcept { pango_font_description_free(d); }
};

using CairoSurface = std::unique_ptr<cairo_surface_t, CairoSurfaceRelease>;
using CairoContext = std::unique_ptr<cairo_t, CairoContextRelease>;
using OwnedPangoLayout = std::unique_ptr<PangoLayout, GObjectRelease>;
using OwnedFontDescription = std::unique_ptr<PangoFontDescription, PangoFontDescriptionRelease>;

inline CairoSurface makeImageSurface(cairo_format_t format, int width, int height) {
  return CairoSurface(cairo_image_surface_create(format, width, height));
}
inline CairoContext makeContext(const CairoSurface& surface) { return CairoContext(cairo_create(surface.get())); }
inline OwnedPangoLayout makePangoLayout(const CairoContext& cr) {
  return OwnedPangoLayout(pango_cairo_create_layout(cr.get()));
}

}  // namespace murmurquill::platform::winui
