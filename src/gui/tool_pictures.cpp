#include "gui/tool_pictures.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kPictureWidth = 48;
constexpr int kPictureHeight = 15;
constexpr int kIconSize = 11;
constexpr int kWordLeft = 13;

void draw_page(QPainter& p) {
    QPolygon page({QPoint(1, 0), QPoint(6, 0), QPoint(9, 3), QPoint(9, 10), QPoint(1, 10)});
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    p.drawPolygon(page);
    p.drawLine(6, 0, 6, 3);
    p.drawLine(6, 3, 9, 3);
    p.setPen(QColor(0, 0, 160));
    for (int y = 5; y <= 8; y += 3)
        p.drawLine(3, y, 7, y);
}

void draw_pencil(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(QColor(240, 200, 0));
    QPolygonF body({QPointF(2.5, 7.5), QPointF(8.5, 1.5), QPointF(10.5, 3.5), QPointF(4.5, 9.5)});
    p.drawPolygon(body);
    p.setBrush(QColor(230, 180, 140));
    p.drawPolygon(QPolygonF({QPointF(2.5, 7.5), QPointF(4.5, 9.5), QPointF(0.5, 10.5)}));
}

void draw_cross(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(200, 0, 0), 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(1.5, 1.5), QPointF(9.5, 9.5));
    p.drawLine(QPointF(9.5, 1.5), QPointF(1.5, 9.5));
}

void draw_printer(QPainter& p) {
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    p.drawRect(3, 0, 5, 4);  // paper
    p.setBrush(QColor(128, 128, 128));
    p.drawRect(0, 4, 10, 4);  // body
    p.setBrush(Qt::white);
    p.drawRect(2, 8, 6, 2);  // output
    p.setPen(QColor(0, 200, 0));
    p.drawPoint(8, 6);
}

void draw_printer_share(QPainter& p) {
    draw_printer(p);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 120, 0), 1.5));
    p.drawLine(QPointF(6.5, 2.5), QPointF(10.5, 2.5));
    p.setBrush(QColor(0, 120, 0));
    p.setPen(Qt::NoPen);
    p.drawPolygon(QPolygonF({QPointF(9, 0), QPointF(11, 2.5), QPointF(9, 5)}));
}

void draw_badge(QPainter& p, const QColor& colour, const QString& mark) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(0, 0, kIconSize - 0.5, kIconSize - 0.5));
    QFont font(QStringLiteral("Sans Serif"));
    font.setPixelSize(9);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, kIconSize, kIconSize), Qt::AlignCenter, mark);
}

void draw_door(QPainter& p) {
    p.setPen(Qt::black);
    p.setBrush(QColor(150, 90, 30));
    p.drawRect(1, 0, 6, 10);
    p.setPen(QColor(255, 220, 0));
    p.drawPoint(6, 5);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(200, 0, 0), 1.5));
    p.drawLine(QPointF(4.5, 5.5), QPointF(10, 5.5));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 0, 0));
    p.drawPolygon(QPolygonF({QPointF(8.5, 3), QPointF(11, 5.5), QPointF(8.5, 8)}));
}

// A person and an arrow to a number: an account mapped to a UNIX number.
void draw_mapping(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 160));
    p.drawEllipse(QRectF(1, 0.5, 3.5, 3.5));
    p.drawChord(QRectF(0, 4.5, 5.5, 8), 0, 180 * 16);
    p.setPen(QPen(QColor(0, 120, 0), 1.2));
    p.drawLine(QPointF(5.5, 6.5), QPointF(9, 6.5));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 120, 0));
    p.drawPolygon(QPolygonF({QPointF(8, 4.5), QPointF(11, 6.5), QPointF(8, 8.5)}));
}

// A client machine: a screen on its stand.
void draw_monitor(QPainter& p) {
    p.setPen(Qt::black);
    p.setBrush(QColor(200, 200, 200));
    p.drawRect(0, 0, 10, 7);
    p.setBrush(QColor(0, 128, 128));
    p.drawRect(2, 2, 6, 3);
    p.setPen(Qt::black);
    p.drawLine(5, 8, 5, 9);
    p.drawLine(2, 10, 8, 10);
}

// Two check boxes, one ticked.
void draw_checks(QPainter& p) {
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    p.drawRect(0, 0, 4, 4);
    p.drawRect(0, 6, 4, 4);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(200, 0, 0), 1.3));
    p.drawLine(QPointF(0.5, 2), QPointF(2, 3.8));
    p.drawLine(QPointF(2, 3.8), QPointF(5, -0.5));
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(0, 0, 160));
    p.drawLine(6, 2, 10, 2);
    p.drawLine(6, 8, 10, 8);
}

// A globe: the hosts of the network.
void draw_globe(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 0, 160), 1));
    p.setBrush(QColor(150, 200, 255));
    const QRectF ball(0.5, 0.5, 10, 10);
    p.drawEllipse(ball);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(3.5, 0.5, 4, 10));
    p.drawLine(QPointF(0.5, 5.5), QPointF(10.5, 5.5));
}

void draw_icon(QPainter& p, ToolPicture icon) {
    switch (icon) {
    case ToolPicture::new_entry: draw_page(p); break;
    case ToolPicture::edit: draw_pencil(p); break;
    case ToolPicture::remove: draw_cross(p); break;
    case ToolPicture::queue: draw_printer(p); break;
    case ToolPicture::printers: draw_printer_share(p); break;
    case ToolPicture::help: draw_badge(p, QColor(0, 0, 192), QStringLiteral("?")); break;
    case ToolPicture::exit: draw_door(p); break;
    case ToolPicture::about: draw_badge(p, QColor(0, 128, 128), QStringLiteral("i")); break;
    case ToolPicture::mapping: draw_mapping(p); break;
    case ToolPicture::clients: draw_monitor(p); break;
    case ToolPicture::options: draw_checks(p); break;
    case ToolPicture::hosts: draw_globe(p); break;
    }
}

// A narrow bold face, squeezed further when a word would not fit beside the icon.
QFont word_font(const QString& word) {
    QFont font(QStringLiteral("Sans Serif"));
    font.setPixelSize(10);
    font.setBold(true);
    font.setStretch(QFont::SemiCondensed);
    const int room = kPictureWidth - kWordLeft;
    const int width = QFontMetrics(font).horizontalAdvance(word);
    if (width > room)
        font.setStretch(std::max(50, QFont::SemiCondensed * room / width));
    return font;
}

}  // namespace

QPixmap tool_picture(ToolPicture icon, const QString& word, int accelerator) {
    QPixmap picture(kPictureWidth, kPictureHeight);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.save();
    p.translate(0, (kPictureHeight - kIconSize) / 2);
    draw_icon(p, icon);
    p.restore();

    const QFont font = word_font(word);
    const QFontMetrics metrics(font);
    p.setFont(font);
    p.setPen(Qt::black);
    const int baseline = metrics.ascent() + (kPictureHeight - 2 - metrics.ascent()) / 2;
    p.drawText(kWordLeft, baseline, word);
    if (accelerator >= 0 && accelerator < word.size()) {
        const int left = kWordLeft + metrics.horizontalAdvance(word.left(accelerator));
        const int width = metrics.horizontalAdvance(word.at(accelerator));
        p.drawLine(left, baseline + 1, left + width - 2, baseline + 1);
    }
    return picture;
}

namespace {

// A teal drive with a network cable.
QPixmap program_pixmap(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(QColor(0, 128, 128));
    p.drawRoundedRect(QRectF(2.5, 6.5, 27, 14), 3, 3);
    p.setBrush(QColor(184, 134, 11));
    p.drawEllipse(QRectF(22, 11, 4, 4));
    p.setPen(QPen(Qt::black, 2));
    p.drawLine(QPointF(16, 20.5), QPointF(16, 27));
    p.drawLine(QPointF(6, 27), QPointF(26, 27));
    QFont font(QStringLiteral("Sans Serif"));
    font.setPixelSize(9);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(4, 7, 18, 13), Qt::AlignCenter, QStringLiteral("NFS"));
    return pixmap;
}

}  // namespace

QIcon program_icon() {
    QIcon icon;
    for (int size : {16, 32, 48})
        icon.addPixmap(program_pixmap(size));
    return icon;
}
