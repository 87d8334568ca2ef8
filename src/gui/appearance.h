#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

// Colours and fonts that the windows fix for themselves, whatever the
// desktop's theme says.

// `from` with window and button in `background`, and every colour drawn on
// them, the edit fields (base) and their text chosen to go with it: a dark
// theme must not leave its white text on a fixed light grey, nor its dark
// edit fields inside a light window. The theme's highlight pair is kept.
// Every window that forces a background colour takes its palette from here.
QPalette palette_on(const QPalette& from, const QColor& background);

// `wanted` when it resolves to a fixed-pitch face; otherwise a monospace
// family at its size, so that columns of text line up.
QFont fixed_pitch(const QFont& wanted);

// The system's fixed-pitch font for columns of text, checked with
// fixed_pitch(): a theme may well name a proportional font there.
QFont fixed_pitch_font();

// Tests: what the theme offers as its fixed font; nullptr asks the theme.
using FixedFontSource = QFont (*)();
void set_fixed_font_source(FixedFontSource source);
