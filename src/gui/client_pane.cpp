#include "gui/client_pane.h"

#include "gui/appearance.h"
#include "gui/export_list_model.h"

#include <QPainter>
#include <QScrollBar>

namespace {
const QColor kHeaderBackground(0, 128, 128);  // teal
}

const char* const ClientPane::kHeader = " Exported Path                      Authorized Clients";

ClientPane::ClientPane(ExportListModel* model, QWidget* parent)
    : QWidget(parent), m_font(fixed_pitch_font()) {
    QFontMetrics metrics(m_font);
    const QString header = QString::fromLatin1(kHeader);
    const int width = metrics.horizontalAdvance(header);
    m_char_width = width / int(header.size());
    m_header_rect = QRect(0, 0, width + 4, metrics.height() + 2);

    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("exportList"));
    m_list->setModel(model);
    m_delegate = new ExportRowDelegate(m_font, m_header_rect.size(), m_list);
    m_list->setItemDelegate(m_delegate);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->horizontalScrollBar()->setSingleStep(m_char_width);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setUniformItemSizes(true);

    connect(model, &ExportListModel::largestClientsLengthChanged, this, &ClientPane::set_extent);
    set_extent(model->largest_clients_length());
}

// The list scrolls sideways over the longest clients text and 40 more
// characters.
void ClientPane::set_extent(int largest_clients_length) {
    m_delegate->set_extent((largest_clients_length + 40) * m_char_width);
    m_list->doItemsLayout();
}

void ClientPane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int width = std::max(this->width(), m_header_rect.width());
    painter.fillRect(QRect(0, 0, width, m_header_rect.height()), kHeaderBackground);
    painter.setFont(m_font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 0, width, m_header_rect.height()), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     QString::fromLatin1(kHeader));
    painter.setPen(Qt::black);
    const int line = m_header_rect.bottom() + 1;
    painter.drawLine(0, line, width, line);
}

void ClientPane::resizeEvent(QResizeEvent*) {
    const int top = m_header_rect.bottom() + 2;  // one pixel below the header rectangle
    m_list->setGeometry(0, top, width(), std::max(0, height() - top));
}
