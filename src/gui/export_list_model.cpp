#include "gui/export_list_model.h"

#include "base/drive.h"

#include <QPainter>
#include <algorithm>

namespace {

const QColor kSelectedBackground(184, 134, 11);  // dark gold

QString from_file_text(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Writes `text` into `line` from `column`, never past the line's end.
void put_at(QString& line, int column, const QString& text) {
    qsizetype count = std::min<qsizetype>(text.size(), line.size() - column);
    if (count > 0)
        line.replace(column, count, text.left(count));
}

}  // namespace

bool export_list_less(const ExportListEntry& a, const ExportListEntry& b) {
    int drive = static_cast<unsigned char>(a.drive) - static_cast<unsigned char>(b.drive);
    if (drive != 0)
        return drive < 0;
    // std::string compares as unsigned bytes, which orders UTF-8 text by
    // character.
    if (int path = a.path.compare(b.path); path != 0)
        return path < 0;
    return a.clients.compare(b.clients) < 0;
}

QString export_row_text(const ExportListEntry& entry) {
    QString line(kRowTextLength, QLatin1Char(' '));
    line[kRowDriveColumn] = QLatin1Char(drive_letter(drive_number(entry.drive)));
    line[kRowDriveColumn + 1] = QLatin1Char(':');
    QString path = from_file_text(entry.path);
    if (path.size() > kRowPathWidth)
        path = QStringLiteral("...") + path.right(kRowPathWidth - 3);
    put_at(line, kRowPathColumn, path);
    put_at(line, kRowClientsColumn,
           entry.all_clients() ? QStringLiteral("<exported to all clients>") : from_file_text(entry.clients));
    return line;
}

// ---- model -----------------------------------------------------------------

void ExportListModel::load(const std::vector<ExportListEntry>& entries) {
    beginResetModel();
    m_entries.clear();
    for (const ExportListEntry& entry : entries) {
        auto place = std::upper_bound(m_entries.begin(), m_entries.end(), entry, export_list_less);
        m_entries.insert(place, entry);
    }
    endResetModel();
    recount_largest_clients();
}

int ExportListModel::insert_sorted(const ExportListEntry& entry) {
    // A linear search: rows changed by Edit keep their place, so the list
    // need not be sorted any more.
    auto place = std::find_if(m_entries.begin(), m_entries.end(),
                              [&entry](const ExportListEntry& row) { return export_list_less(entry, row); });
    int row = static_cast<int>(place - m_entries.begin());
    beginInsertRows(QModelIndex(), row, row);
    m_entries.insert(place, entry);
    endInsertRows();
    set_largest_clients(std::max(m_largest_clients, static_cast<int>(entry.clients.size())));
    return row;
}

void ExportListModel::remove_entry(int row) {
    if (row < 0 || row >= rowCount())
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_entries.erase(m_entries.begin() + row);
    endRemoveRows();
}

void ExportListModel::replace_entry(int row, const ExportListEntry& entry) {
    if (row < 0 || row >= rowCount())
        return;
    m_entries[static_cast<size_t>(row)] = entry;
    emit dataChanged(index(row), index(row));
}

void ExportListModel::recount_largest_clients() {
    int largest = 0;
    for (const ExportListEntry& entry : m_entries)
        largest = std::max(largest, static_cast<int>(entry.clients.size()));
    set_largest_clients(largest);
}

void ExportListModel::set_largest_clients(int length) {
    if (length == m_largest_clients)
        return;
    m_largest_clients = length;
    emit largestClientsLengthChanged(length);
}

int ExportListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

QVariant ExportListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole)
        return {};
    QString text = export_row_text(entry(index.row()));
    qsizetype end = text.size();
    while (end > 0 && text[end - 1] == QLatin1Char(' '))
        --end;
    text.truncate(end);
    return text;
}

// ---- delegate --------------------------------------------------------------

ExportRowDelegate::ExportRowDelegate(const QFont& font, QSize row_size, QObject* parent)
    : QStyledItemDelegate(parent), m_font(font), m_row_size(row_size), m_extent(row_size.width()) {}

void ExportRowDelegate::set_extent(int pixels) {
    if (pixels == m_extent)
        return;
    m_extent = pixels;
    emit sizeHintChanged(QModelIndex());
}

void ExportRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const bool selected = option.state & QStyle::State_Selected;
    painter->save();
    painter->fillRect(option.rect, selected ? kSelectedBackground : option.palette.color(QPalette::Base));
    painter->setPen(selected ? QColor(Qt::white) : option.palette.color(QPalette::Text));
    painter->setFont(m_font);
    painter->setClipRect(option.rect);
    // The display text is the row's line without its trailing blanks, which
    // would only repaint the background just filled.
    const QString text = index.data(Qt::DisplayRole).toString();
    QRect line_rect = option.rect.adjusted(0, 1, 0, 0);
    line_rect.setWidth(std::max(option.rect.width(), painter->fontMetrics().horizontalAdvance(text)));
    painter->drawText(line_rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    painter->restore();
}

QSize ExportRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // The list stretches a row over the viewport; its own width is the
    // horizontal extent, over which the list scrolls.
    return QSize(m_extent, m_row_size.height());
}
