// Colours and fonts the windows fix for themselves: readable text on the
// backgrounds they force under a dark theme, and a fixed-pitch face for
// their columns when the theme names a proportional one.

#include "console/clients.h"
#include "console/mapping.h"
#include "core/spool.h"
#include "gui/application.h"
#include "gui/appearance.h"
#include "gui/client_pane.h"
#include "gui/client_sheet.h"
#include "gui/commands.h"
#include "gui/console_frame.h"
#include "gui/export_dialog.h"
#include "gui/export_list_model.h"
#include "gui/mainframe.h"
#include "gui/mapping_sheet.h"
#include "gui/printer_dialogs.h"
#include "gui/printer_windows.h"
#include "install_env.h"
#include "platform/accounts.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>

namespace {

const QColor kGrey(192, 192, 192);

// WCAG's relative luminance and contrast ratio; 4.5 is its minimum for text.
double luminance(const QColor& colour) {
    auto channel = [](int value) {
        double v = value / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) + 0.0722 * channel(colour.blue());
}
double contrast(const QColor& a, const QColor& b) {
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// A dark theme as a desktop may set it: light text on dark windows, buttons
// and edit fields.
QPalette dark_theme() {
    QPalette dark(QColor(53, 53, 53), QColor(53, 53, 53));
    dark.setColor(QPalette::Base, QColor(35, 35, 35));
    dark.setColor(QPalette::AlternateBase, QColor(45, 45, 45));
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    return dark;
}

class FakeAccounts : public plat::AccountDatabase {
public:
    std::string machine_name() override { return "tarn"; }
    bool user_accounts(std::vector<std::string>& names) override {
        names = {"smith"};
        return true;
    }
    bool local_groups(std::vector<std::string>& names) override {
        names = {"staff"};
        return true;
    }
};

class RecordingMain : public CommandTarget {
public:
    void run_command(int) override {}
};

class DarkTheme : public InstallEnv {
protected:
    void SetUp() override {
        InstallEnv::SetUp();
        ASSERT_TRUE(prepare_spool_directory(false));
        plat::set_account_database(&accounts_);
        saved_ = QApplication::palette();
        QApplication::setPalette(dark_theme());
    }
    void TearDown() override {
        QApplication::setPalette(saved_);
        plat::set_account_database(nullptr);
        InstallEnv::TearDown();
    }

    // Every widget of `window` whose background is the fixed grey, with
    // the text on it, on its buttons and in its edit fields that does not
    // stand out, or edit fields darker than the window around them.
    static std::string unreadable(QWidget* window) {
        QStringList faults;
        QList<QWidget*> widgets = window->findChildren<QWidget*>();
        widgets.prepend(window);
        const std::pair<QPalette::ColorRole, QPalette::ColorRole> pairs[] = {
            {QPalette::Window, QPalette::WindowText},
            {QPalette::Button, QPalette::ButtonText},
            {QPalette::Base, QPalette::Text},
        };
        for (QWidget* widget : widgets) {
            const QPalette& palette = widget->palette();
            const QString name = QString("%1 %2").arg(widget->metaObject()->className(), widget->objectName());
            if (palette.color(QPalette::Window) != kGrey) {
                faults << name + ": no grey window";
                continue;
            }
            for (auto [background, text] : pairs) {
                for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
                    if (contrast(palette.color(group, background), palette.color(group, text)) < 4.5)
                        faults << QString("%1: role %2 %3 on %4 %5 (group %6)")
                                      .arg(name)
                                      .arg(text)
                                      .arg(palette.color(group, text).name())
                                      .arg(background)
                                      .arg(palette.color(group, background).name())
                                      .arg(group);
                }
            }
            if (luminance(palette.color(QPalette::Base)) < luminance(kGrey))
                faults << name + ": edit fields darker than the window";
        }
        faults.removeDuplicates();
        return faults.join('\n').toStdString();
    }

    FakeAccounts accounts_;
    QPalette saved_;
};

// The queue window fixes its grey itself: under a dark theme its buttons
// showed the theme's white text on it.
TEST_F(DarkTheme, TheQueueWindowsGreyCarriesDarkText) {
    auto owner = std::make_unique<QWidget>();
    RecordingMain main;
    show_printer_queue(owner.get(), main, ID_HELP);
    auto* queue = owner->findChild<QDialog*>("printerQueue");
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(unreadable(queue), "");
    auto* remove = queue->findChild<QWidget*>("deleteButton");
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->palette().color(QPalette::ButtonText), QColor(Qt::black));
}

// Both programs give every window the light grey; under a dark theme each
// must stay readable, edit fields included.
TEST_F(DarkTheme, EveryWindowOnTheProgramsGreyIsReadable) {
    use_light_grey_dialogs(*qApp);
    ASSERT_EQ(QApplication::palette().color(QPalette::Window), kGrey);

    ExportDialogValues values;
    console::MappingTable users(console::MappingKind::users), groups(console::MappingKind::groups);
    console::ClientsInfo info;
    auto owner = std::make_unique<QWidget>();
    RecordingMain main;
    show_printer_queue(owner.get(), main, ID_HELP);

    struct Window {
        const char* what;
        std::function<std::unique_ptr<QWidget>()> make;
    } windows[] = {
        {"main window", [] { return std::make_unique<CMainFrame>(); }},
        {"console main window", [] { return std::make_unique<CMainFrame>(console_frame_options()); }},
        {"exports editor", [&] { return std::make_unique<ExportDialog>(values, EditorVariant::server, nullptr); }},
        {"exported printers", [] { return std::make_unique<CExportedPrinters>(nullptr); }},
        {"export a printer", [] { return std::make_unique<CExportPrinter>(PrinterWorking{}, nullptr); }},
        {"mapping sheet", [&] { return std::make_unique<CMappingSheet>(users, groups, nullptr); }},
        {"clients sheet", [&] { return std::make_unique<CClientSheet>(info, nullptr); }},
    };
    for (const Window& window : windows) {
        SCOPED_TRACE(window.what);
        std::unique_ptr<QWidget> widget = window.make();
        widget->show();
        EXPECT_EQ(unreadable(widget.get()), "");
    }
    EXPECT_EQ(unreadable(owner->findChild<QDialog*>("printerQueue")), "");
}

// ---- the fixed-pitch font --------------------------------------------------

QFont proportional_theme_font() { return QFont("DejaVu Sans", 11); }
QFont fixed_theme_font() { return QFont("DejaVu Sans Mono", 13); }

class FixedFont : public InstallEnv {
protected:
    void TearDown() override {
        set_fixed_font_source(nullptr);
        InstallEnv::TearDown();
    }

    // Columns line up when narrow and wide letters take the same room.
    static bool lines_up(const QFont& font) {
        QFontMetrics metrics(font);
        return QFontInfo(font).fixedPitch() &&
               metrics.horizontalAdvance(QString(54, 'i')) == metrics.horizontalAdvance(QString(54, 'W'));
    }
};

TEST_F(FixedFont, AProportionalThemeFontGivesWayToAMonospaceFamily) {
    ASSERT_FALSE(lines_up(proportional_theme_font()));  // what the theme offers really is proportional
    set_fixed_font_source(proportional_theme_font);
    const QFont font = fixed_pitch_font();
    EXPECT_TRUE(lines_up(font));
    EXPECT_EQ(font.styleHint(), QFont::Monospace);
    EXPECT_EQ(font.pointSizeF(), 11);

    // The main window's header and rows, and the mount list of the clients page.
    ExportListModel model;
    ClientPane pane(&model, nullptr);
    EXPECT_TRUE(lines_up(pane.font_used()));
    const QFontMetrics metrics(pane.font_used());
    EXPECT_EQ(pane.char_width(), metrics.horizontalAdvance(QString(54, 'i')) / 54);

    console::ClientsInfo info;
    CClientSheet sheet(info, nullptr);
    auto* mount_list = sheet.findChild<QPlainTextEdit*>("clients");
    ASSERT_NE(mount_list, nullptr);
    EXPECT_TRUE(lines_up(mount_list->font()));
}

TEST_F(FixedFont, AFixedPitchThemeFontIsTakenAsItIs) {
    set_fixed_font_source(fixed_theme_font);
    EXPECT_EQ(fixed_pitch_font(), fixed_theme_font());
    console::ClientsInfo info;
    CClientSheet sheet(info, nullptr);
    EXPECT_EQ(QFontInfo(sheet.findChild<QPlainTextEdit*>("clients")->font()).family(), "DejaVu Sans Mono");
}

}  // namespace
