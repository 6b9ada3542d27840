// Text colours that stay readable on any palette: the contrast ratio of WCAG 2 and a tone (a
// status colour's hue) brought to a lightness that reads on a given background.
#pragma once

#include <QColor>

// The relative luminance of WCAG 2 (0 black .. 1 white), from the colour's sRGB channels.
double RelativeLuminance(const QColor &color);

// The contrast ratio of WCAG 2 between two opaque colours: 1 (same) .. 21 (black on white).
double ContrastRatio(const QColor &a, const QColor &b);

// `tone` itself when it reads on `background` with at least `ratio`; otherwise the same hue made
// lighter (on a dark background) or darker (on a light one) until it does.
QColor ReadableTone(const QColor &tone, const QColor &background, double ratio = 4.5);
