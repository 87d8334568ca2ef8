#pragma once

#include <QListView>
#include <QWidget>

class ExportListModel;
class ExportRowDelegate;

// The main window's client pane: the fixed header over the exported-paths
// list. The header, measured once in the system's fixed-pitch font, sets the
// row size and the character width of the list's horizontal extent.
class ClientPane : public QWidget {
    Q_OBJECT
public:
    // 54 characters; "Authorized" begins at column 36.
    static const char* const kHeader;

    ClientPane(ExportListModel* model, QWidget* parent);

    QListView* list() const { return m_list; }
    // (0, 0, measured width + 4, measured height + 2): also every row's size.
    QRect header_rect() const { return m_header_rect; }
    int char_width() const { return m_char_width; }
    // The fixed-pitch font of the header and the rows.
    QFont font_used() const { return m_font; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void set_extent(int largest_clients_length);

    QFont m_font;
    QRect m_header_rect;
    int m_char_width = 0;
    QListView* m_list = nullptr;
    ExportRowDelegate* m_delegate = nullptr;
};
