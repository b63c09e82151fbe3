#pragma once
// The window's looks in one place: the palette, the fonts and the style sheet.

#include <QColor>
#include <QString>

class QWidget;

namespace lumora::app::style {

// Palette.
inline constexpr const char* kBg = "#fff7ed";
inline constexpr const char* kSurface = "#ffffff";
inline constexpr const char* kInk = "#24324a";
inline constexpr const char* kMuted = "#64748b";
inline constexpr const char* kPink = "#d946ef";
inline constexpr const char* kPinkDark = "#a21caf";
inline constexpr const char* kCyan = "#38bdf8";
inline constexpr const char* kCyanDark = "#0369a1";
inline constexpr const char* kPurple = "#7c3aed";
inline constexpr const char* kPurpleDark = "#5b21b6";
inline constexpr const char* kAmber = "#fbbf24";
inline constexpr const char* kLime = "#84cc16";
inline constexpr const char* kRed = "#8b1f24";
inline constexpr const char* kSoftPurple = "#f5f3ff";
inline constexpr const char* kSoftCyan = "#ecfeff";
inline constexpr const char* kSoftPink = "#fdf2f8";
inline constexpr const char* kSoftAmber = "#fffbeb";

// Row backgrounds of the Transactions table, by tag.
QColor tag_background(const QString& tag);

// The one style sheet of the window.
QString style_sheet();

// Marks a widget with a look the style sheet knows ("pink", "card-cyan", ...).
void set_look(QWidget* widget, const char* look);

// A label font: family, point size, bold. "Segoe UI" and "Consolas" are asked
// for by name; the system's sans-serif and monospace faces stand in for them
// where they are missing.
void set_font(QWidget* widget, const char* family, int points, bool bold);
// The label's text colour.
void set_colour(QWidget* widget, const char* colour);

inline constexpr const char* kUiFamily = "Segoe UI";
inline constexpr const char* kMonoFamily = "Consolas";

}  // namespace lumora::app::style
