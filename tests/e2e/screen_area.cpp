// screen_area X Y WIDTH HEIGHT FILE.png: writes that area of the X display's
// screen ($DISPLAY) as a PNG picture. scripts/screenshots takes the pictures
// of the programs' windows, window manager's frame included, with it.

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fputs("usage: screen_area X Y WIDTH HEIGHT FILE.png\n", stderr);
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QGuiApplication app(argc, argv);
    const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
    const int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
    const QImage picture = QGuiApplication::primaryScreen()->grabWindow(0, x, y, width, height).toImage();
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[5]))) {
        std::fprintf(stderr, "screen_area: cannot write %s\n", argv[5]);
        return 1;
    }
    return 0;
}
