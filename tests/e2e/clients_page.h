#pragma once

#include <memory>
#include <string>
#include <vector>

// The console's Mounted Clients page, its own widget shown offscreen in this
// process, on the installation that WINDIR names. Kept apart from the test
// that drives it: the console's headers and the protocol definitions'
// (mount.h) both name a "mountlist".
class ClientsPage {
public:
    // Reads the service's files as the console does when it opens the page.
    ClientsPage();
    ~ClientsPage();
    ClientsPage(const ClientsPage&) = delete;
    ClientsPage& operator=(const ClientsPage&) = delete;

    // What the page shows.
    std::string text() const;
    // Presses Clear All and answers its question Yes; the questions asked.
    int clear_all();
    // mountd.list as the console reads it now.
    static std::string mount_list();

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

// The console's Current Locks page, the same way.
class LocksPage {
public:
    LocksPage();
    ~LocksPage();
    LocksPage(const LocksPage&) = delete;
    LocksPage& operator=(const LocksPage&) = delete;

    // The rows the page shows, in order.
    std::vector<std::string> rows() const;
    // Selects row `row` with a click and presses Remove.
    void remove(int row);

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};
