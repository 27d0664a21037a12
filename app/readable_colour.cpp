#include "app/readable_colour.h"

#include <cmath>

namespace {

double linear_channel(double srgb) {
  return srgb <= 0.04045 ? srgb / 12.92 : std::pow((srgb + 0.055) / 1.055, 2.4);
}

}  // namespace

double relative_luminance(const QColor& colour) {
  const QColor rgb = colour.toRgb();
  return 0.2126 * linear_channel(rgb.redF()) + 0.7152 * linear_channel(rgb.greenF()) +
         0.0722 * linear_channel(rgb.blueF());
}

double contrast_ratio(const QColor& a, const QColor& b) {
  const double la = relative_luminance(a);
  const double lb = relative_luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readable_colour(const QColor& wanted, const QColor& background, double min_ratio) {
  if (contrast_ratio(wanted, background) >= min_ratio) return wanted;
  // Against any background one of black and white reaches at least 4.58:1,
  // so walking towards the better of the two always ends at the ratio.
  const bool darken = contrast_ratio(Qt::black, background) >= contrast_ratio(Qt::white, background);
  const QColor hsl = wanted.toHsl();
  // An achromatic colour reports hue -1; any hue will do for it.
  const int hue = std::max(hsl.hslHue(), 0);
  const int saturation = hsl.hslSaturation();
  const int step = darken ? -1 : 1;
  for (int lightness = hsl.lightness(); lightness >= 0 && lightness <= 255; lightness += step) {
    // Measured as drawn: 8 bits a channel.
    QColor candidate(QColor::fromHsl(hue, saturation, lightness).rgb());
    candidate.setAlpha(wanted.alpha());
    if (contrast_ratio(candidate, background) >= min_ratio) return candidate;
  }
  return darken ? QColor(Qt::black) : QColor(Qt::white);
}
