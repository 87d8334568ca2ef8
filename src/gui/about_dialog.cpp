#include "gui/about_dialog.h"

#include "gui/tool_pictures.h"
#include "platform/registry.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

std::string installed_version() {
    std::string version;
    if (plat::RegKey* key = plat::reg_open_key("HKEY_LOCAL_MACHINE\\SOFTWARE\\Velta Technology\\Version",
                                               plat::RegAccess::query)) {
        if (!plat::reg_query_string(key, "version", version, 64))
            version.clear();
        plat::reg_close_key(key);
    }
    return version;
}

CAboutDlg::CAboutDlg(const QString& product, QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(QStringLiteral("About NFS Server"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("picture"));
    picture->setPixmap(program_icon().pixmap(32, 32));
    auto* product_label = new QLabel(product, this);
    product_label->setObjectName(QStringLiteral("product"));
    auto* version = new QLabel(QStringLiteral("Version: ") + QString::fromStdString(installed_version()), this);
    version->setObjectName(QStringLiteral("version"));
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QGridLayout(this);
    layout->setHorizontalSpacing(16);
    layout->addWidget(picture, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(product_label, 0, 1);
    layout->addWidget(version, 1, 1);
    layout->addWidget(buttons, 0, 2, 2, 1, Qt::AlignTop);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
