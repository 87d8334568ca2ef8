#include "gui/print_canvas.h"

#include "platform/printer.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPrinter>
#include <algorithm>
#include <memory>
#include <string>

namespace {

// The banner's device context: a QPrinter on the destination with a
// fixed-pitch font, since the big letters are columns of characters.
// Qt starts a document and its first page together, so the painter begins at
// the first page: a document without a page never reaches the queue.
class QtCanvas : public plat::PrintCanvas {
public:
    explicit QtCanvas(const QString& name) : m_printer(QPrinter::HighResolution) {
        m_printer.setPrinterName(name);
        m_font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        m_font.setFixedPitch(true);
        m_font.setStyleHint(QFont::TypeWriter);
        m_font.setPointSize(12);
    }

    // Qt takes an unknown name for its default destination; only the
    // destination asked for will do.
    bool valid(const QString& name) const { return m_printer.isValid() && m_printer.printerName() == name; }

    int line_height() override {
        QFontMetrics metrics(m_font, &m_printer);
        return std::max(1, metrics.height() + std::max(0, metrics.leading()));
    }

    int horizontal_resolution() override { return m_printer.width(); }

    int average_char_width() override {
        QFontMetrics metrics(m_font, &m_printer);
        return metrics.averageCharWidth();
    }

    bool start_doc(const std::string& document) override {
        if (m_started)
            return false;
        m_printer.setDocName(QString::fromLatin1(document));
        m_started = true;
        return true;
    }

    bool start_page() override {
        if (!m_started || m_in_page)
            return false;
        if (!m_painter.isActive()) {
            if (!m_painter.begin(&m_printer))
                return false;
            m_painter.setFont(m_font);
        } else if (!m_printer.newPage()) {
            return false;
        }
        m_in_page = true;
        return true;
    }

    bool text_out(int x, int y, const std::string& text) override {
        if (!m_in_page)
            return false;
        QFontMetrics metrics(m_painter.font(), &m_printer);
        m_painter.drawText(x, y + metrics.ascent(), QString::fromLatin1(text));
        return true;
    }

    bool end_page() override {
        if (!m_in_page)
            return false;
        m_in_page = false;
        return true;
    }

    bool end_doc() override {
        if (!m_started)
            return false;
        m_started = false;
        m_in_page = false;
        return !m_painter.isActive() || m_painter.end();
    }

private:
    QPrinter m_printer;
    QPainter m_painter;
    QFont m_font;
    bool m_started = false;
    bool m_in_page = false;
};

class QtCanvasMaker : public plat::CanvasMaker {
public:
    std::unique_ptr<plat::PrintCanvas> make(const std::string& device) override {
        // Painting needs the application's font and printer plug-ins.
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            return nullptr;
        QString name = QString::fromLocal8Bit(device.c_str());
        auto canvas = std::make_unique<QtCanvas>(name);
        if (!canvas->valid(name))
            return nullptr;
        return canvas;
    }
};

QtCanvasMaker g_maker;

}  // namespace

void install_qt_print_canvas() { plat::set_canvas_maker(&g_maker); }
