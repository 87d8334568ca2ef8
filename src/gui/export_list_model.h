#pragma once

#include "exportsfile/export_list.h"

#include <QAbstractListModel>
#include <QFont>
#include <QSize>
#include <QStyledItemDelegate>
#include <vector>

// The exported-paths list of the main windows: the model of its rows and the
// delegate that draws them.

// List order: drive letter, then path, then clients, the texts compared byte
// by byte (case-sensitive).
bool export_list_less(const ExportListEntry& a, const ExportListEntry& b);

// Width of a row's text line and the columns its parts start at.
constexpr int kRowTextLength = 1023;
constexpr int kRowDriveColumn = 3;
constexpr int kRowPathColumn = 5;
constexpr int kRowPathWidth = 31;
constexpr int kRowClientsColumn = 36;

// One row as it is drawn: a line of 1023 characters with the lower-case drive
// at column 3, ":" at 4, the path from 5 (a longer path than 31 characters as
// "..." and its last 28) and from 36 the clients or "<exported to all clients>".
QString export_row_text(const ExportListEntry& entry);

class ExportListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // Replaces every row; each entry goes to its sorted place.
    void load(const std::vector<ExportListEntry>& entries);
    // Puts the entry before the first row that sorts after it; answers its row.
    int insert_sorted(const ExportListEntry& entry);
    void remove_entry(int row);
    // An edited entry keeps its row (until the next load).
    void replace_entry(int row, const ExportListEntry& entry);

    const ExportListEntry& entry(int row) const { return m_entries.at(static_cast<size_t>(row)); }
    const std::vector<ExportListEntry>& entries() const { return m_entries; }

    // The longest clients text: reset and counted again on load and on
    // every write-back, raised by inserts in between. It sets the list's
    // horizontal extent.
    int largest_clients_length() const { return m_largest_clients; }
    void recount_largest_clients();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // The display text is the row's text without its trailing blanks.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

signals:
    void largestClientsLengthChanged(int length);

private:
    void set_largest_clients(int length);

    std::vector<ExportListEntry> m_entries;
    int m_largest_clients = 0;
};

// Paints a row in the fixed-pitch font, filling the row opaquely: white on
// dark gold when selected, the list's own colours otherwise. Every row is as
// high as the pane's header; its width is the list's horizontal extent.
class ExportRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    ExportRowDelegate(const QFont& font, QSize row_size, QObject* parent);

    void set_extent(int pixels);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QFont m_font;
    QSize m_row_size;
    int m_extent = 0;
};
