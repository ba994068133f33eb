#pragma once
// Plain value types of the UI layer and the enumerations its properties take. Parsing from
// markup text lives in ValueParsers.h.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>

namespace murmurquill::platform::winui {

struct Color {
  std::uint8_t a = 0, r = 0, g = 0, b = 0;
  friend bool operator==(const Color&, const Color&) = default;
  // 0xAARRGGBB, the form tests and diagnostics compare.
  constexpr std::uint32_t argb() const noexcept {
    return (std::uint32_t{a} << 24) | (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b;
  }
  static constexpr Color fromArgb(std::uint32_t v) noexcept {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
  }
};

struct Thickness {
  double left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const Thickness&, const Thickness&) = default;
};

struct CornerRadius {
  double topLeft = 0, topRight = 0, bottomRight = 0, bottomLeft = 0;
  friend bool operator==(const CornerRadius&, const CornerRadius&) = default;
};

enum class GridUnitType : std::int32_t { Auto = 0, Pixel = 1, Star = 2 };

struct GridLength {
  double value = 1;
  GridUnitType unit = GridUnitType::Star;
  friend bool operator==(const GridLength&, const GridLength&) = default;
};

// A time span in 100 ns units, as the platform counts durations and intervals.
using TimeSpan = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

struct Duration {
  enum class Kind : std::int32_t { Automatic, TimeSpan, Forever };
  Kind kind = Kind::Automatic;
  winui::TimeSpan span{};
  friend bool operator==(const Duration&, const Duration&) = default;
};

struct Point {
  double x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// An affine map of points: x' = x m11 + y m21 + offsetX, y' = x m12 + y m22 + offsetY.
struct Matrix {
  double m11 = 1, m12 = 0, m21 = 0, m22 = 1, offsetX = 0, offsetY = 0;
  friend bool operator==(const Matrix&, const Matrix&) = default;

  Point transform(Point p) const noexcept { return {p.x * m11 + p.y * m21 + offsetX, p.x * m12 + p.y * m22 + offsetY}; }
  bool isIdentity() const noexcept { return *this == Matrix{}; }
  // `first`, then `then`.
  static Matrix combine(const Matrix& first, const Matrix& then) noexcept {
    return {first.m11 * then.m11 + first.m12 * then.m21,
            first.m11 * then.m12 + first.m12 * then.m22,
            first.m21 * then.m11 + first.m22 * then.m21,
            first.m21 * then.m12 + first.m22 * then.m22,
            first.offsetX * then.m11 + first.offsetY * then.m21 + then.offsetX,
            first.offsetX * then.m12 + first.offsetY * then.m22 + then.offsetY};
  }
  // The map back; none when the matrix flattens the plane (a zero scale).
  std::optional<Matrix> inverse() const noexcept {
    const double det = m11 * m22 - m12 * m21;
    if (det == 0 || !std::isfinite(det)) return std::nullopt;
    const Matrix linear{m22 / det, -m12 / det, -m21 / det, m11 / det, 0, 0};
    const Point o = linear.transform({offsetX, offsetY});
    return Matrix{linear.m11, linear.m12, linear.m21, linear.m22, -o.x, -o.y};
  }
  static Matrix translation(double x, double y) noexcept { return {1, 0, 0, 1, x, y}; }
  // Scaling and rotating about the point (cx, cy).
  static Matrix scaling(double sx, double sy, double cx = 0, double cy = 0) noexcept {
    return {sx, 0, 0, sy, cx - sx * cx, cy - sy * cy};
  }
  static Matrix rotation(double degrees, double cx = 0, double cy = 0) noexcept {
    const double r = degrees * 3.14159265358979323846 / 180;
    const double c = std::cos(r), s = std::sin(r);
    return combine(combine(translation(-cx, -cy), Matrix{c, s, -s, c, 0, 0}), translation(cx, cy));
  }
};

// Enumerations keep the platform's numeric values: code and stored data branch on them.
enum class Visibility : std::int32_t { Visible = 0, Collapsed = 1 };
enum class HorizontalAlignment : std::int32_t { Left = 0, Center = 1, Right = 2, Stretch = 3 };
enum class VerticalAlignment : std::int32_t { Top = 0, Center = 1, Bottom = 2, Stretch = 3 };
enum class Orientation : std::int32_t { Vertical = 0, Horizontal = 1 };
enum class ElementTheme : std::int32_t { Default = 0, Light = 1, Dark = 2 };
enum class ApplicationTheme : std::int32_t { Light = 0, Dark = 1 };
enum class TextWrapping : std::int32_t { NoWrap = 1, Wrap = 2, WrapWholeWords = 3 };
enum class TextTrimming : std::int32_t { None = 0, CharacterEllipsis = 1, WordEllipsis = 2, Clip = 3 };
enum class TextAlignment : std::int32_t {
  Center = 0,
  Left = 1,
  Start = 1,
  Right = 2,
  End = 2,
  Justify = 3,
  DetectFromContent = 4
};
enum class TextDecorations : std::int32_t { None = 0, Underline = 1, Strikethrough = 2 };
enum class LineStackingStrategy : std::int32_t { MaxHeight = 0, BlockLineHeight = 1, BaselineToBaseline = 2 };
enum class Stretch : std::int32_t { None = 0, Fill = 1, Uniform = 2, UniformToFill = 3 };
enum class StretchDirection : std::int32_t { UpOnly = 0, DownOnly = 1, Both = 2 };
enum class ScrollMode : std::int32_t { Disabled = 0, Enabled = 1, Auto = 2 };
enum class ScrollBarVisibility : std::int32_t { Disabled = 0, Auto = 1, Hidden = 2, Visible = 3 };
enum class ZoomMode : std::int32_t { Disabled = 0, Enabled = 1 };
enum class AccessibilityView : std::int32_t { Raw = 0, Control = 1, Content = 2 };
enum class BackgroundSizing : std::int32_t { InnerBorderEdge = 0, OuterBorderEdge = 1 };
enum class FocusState : std::int32_t { Unfocused = 0, Pointer = 1, Keyboard = 2, Programmatic = 3 };
enum class FillBehavior : std::int32_t { HoldEnd = 0, Stop = 1 };
enum class ClickMode : std::int32_t { Release = 0, Press = 1, Hover = 2 };

// Font weights are plain numbers (400 normal, 600 semibold); markup also takes their names.
namespace FontWeights {
inline constexpr std::int32_t Normal = 400;
inline constexpr std::int32_t SemiBold = 600;
inline constexpr std::int32_t Bold = 700;
}  // namespace FontWeights

// Key codes of key events (the platform's virtual-key numbers).
enum class VirtualKey : std::int32_t {
  None = 0,
  Back = 8,
  Tab = 9,
  Enter = 13,
  Shift = 16,
  Control = 17,
  Menu = 18,
  Escape = 27,
  Space = 32,
  End = 35,
  Home = 36,
  Left = 37,
  Up = 38,
  Right = 39,
  Down = 40,
  Delete = 46,
};

}  // namespace murmurquill::platform::winui
