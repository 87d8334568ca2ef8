#include "gui/appearance.h"

#include <QFontDatabase>
#include <QFontInfo>

namespace {

FixedFontSource g_fixed_font_source = nullptr;

QFont theme_fixed_font() { return QFontDatabase::systemFont(QFontDatabase::FixedFont); }

}  // namespace

QPalette palette_on(const QPalette& from, const QColor& background) {
    // Qt derives a whole palette from one colour: black text and white edit
    // fields on a light background, the reverse on a dark one, bevels and
    // disabled text to match.
    QPalette fixed(background, background);
    fixed.setColor(QPalette::PlaceholderText, fixed.color(QPalette::Disabled, QPalette::Text));
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
            fixed.setBrush(group, role, from.brush(group, role));
    }
    return fixed;
}

QFont fixed_pitch(const QFont& wanted) {
    if (QFontInfo(wanted).fixedPitch())
        return wanted;
    QFont monospace(QStringLiteral("monospace"));
    monospace.setStyleHint(QFont::Monospace);
    monospace.setFixedPitch(true);
    if (wanted.pointSizeF() > 0)
        monospace.setPointSizeF(wanted.pointSizeF());
    else if (wanted.pixelSize() > 0)
        monospace.setPixelSize(wanted.pixelSize());
    return monospace;
}

QFont fixed_pitch_font() { return fixed_pitch(g_fixed_font_source ? g_fixed_font_source() : theme_fixed_font()); }

void set_fixed_font_source(FixedFontSource source) { g_fixed_font_source = source; }
