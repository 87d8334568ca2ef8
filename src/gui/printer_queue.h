#pragma once

#include <QDialog>

class CommandTarget;
class QCheckBox;
class QLabel;
class QListWidget;

// The PCNFSD Printer Queue window: the jobs waiting in the spool directory,
// with Delete, Abort (pause), Resume, the banner page switch and the
// exported printers. Modeless; at most one exists, and while it does the
// despooler refreshes its list before and after each job.
class CPrinterQueue : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "PCNFSD Printer Queue";
    static constexpr const char* kPausedTitle = "PCNFSD Printer Queue [PAUSED]";

    // Its HELP button sends `help_command` to `main`, which owns the window.
    CPrinterQueue(QWidget* owner, CommandTarget& main, int help_command);
    ~CPrinterQueue() override;

    // The window while it exists.
    static CPrinterQueue* open_window();

    // Lists the control files of the spool directory anew.
    void refresh_jobs();

private:
    void delete_job();
    void abort_printing();
    void resume_printing();
    void banner_clicked(bool checked);

    CommandTarget& m_main;
    int m_help_command;
    QLabel* m_spool = nullptr;
    QListWidget* m_jobs = nullptr;
    QCheckBox* m_banner = nullptr;
};
