#pragma once

// Text colours that stay readable on whatever background the palette gives:
// contrast as WCAG 2 measures it (relative luminance), and a colour moved
// in lightness only, so "green" still reads as green on a dark theme.

#include <QColor>

// WCAG AA for normal text, and for graphics such as the outcome marks.
inline constexpr double kTextContrast = 4.5;
inline constexpr double kGraphicContrast = 3.0;

double relative_luminance(const QColor& colour);
// From 1 (the same luminance) to 21 (black on white); symmetric.
double contrast_ratio(const QColor& a, const QColor& b);

// `wanted` itself when it already has `min_ratio` against `background`;
// otherwise the same hue and saturation, darkened or lightened (towards the
// side that can reach the ratio) by as little as it takes.
QColor readable_colour(const QColor& wanted, const QColor& background, double min_ratio = kTextContrast);
