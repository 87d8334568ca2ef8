#pragma once

#include <QDialog>

#include "console/options.h"

class QCheckBox;
class QComboBox;

// "Server Options": the service's five options. It shows `options` as given
// and, at OK, takes the controls' values into it and stores them in the
// registry, creating the options key when it is missing; a box says so when
// the registry cannot be written. Cancel stores nothing.
class ServerOptionsDialog : public QDialog {
    Q_OBJECT
public:
    ServerOptionsDialog(console::ServerOptions& options, QWidget* owner);

    void accept() override;

private:
    console::ServerOptions& m_options;
    QCheckBox* m_nfs3;
    QCheckBox* m_pcnfsd;
    QCheckBox* m_nlm;
    QComboBox* m_read;
    QComboBox* m_write;
};

// Command 105: reads the stored options and opens the dialog, modal over `owner`.
void open_server_options(QWidget* owner);
