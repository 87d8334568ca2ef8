// The exported printers table and its file.

#include "core/config.h"
#include "printing/printcap.h"
#include "printing_fake.h"

#include "install_env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr const char* kInternal1005 =
    "[NFS Server Internal Error] NFS & Printer Server internal error #1005. Please call Velta technical support.\n";

std::string describe(const PrinterEntry& e) {
    return e.name + "|" + e.driver + "|" + e.device + "|" + e.port + "|" + e.comment +
           (e.is_default ? "|default" : "") + (e.status == "Ready" ? "" : "|status " + e.status);
}

class Printcap : public InstallEnv {
protected:
    void SetUp() override {
        InstallEnv::SetUp();
        plat::set_print_spooler(&spooler_);
        printcap_free();
    }
    void TearDown() override {
        printcap_free();
        plat::set_print_spooler(nullptr);
        InstallEnv::TearDown();
    }

    void win_ini_device(const std::string& value) { put(windir_, "win.ini", "[windows]\r\ndevice=" + value + "\r\n"); }

    // Loads `text` as the printcap file; answers the entries and sets boxes_
    // to what appeared on stderr.
    std::vector<std::string> load(const std::string& text) {
        put(cdrive_, "velta/printcap", text);
        return reload();
    }
    std::vector<std::string> reload() {
        testing::internal::CaptureStderr();
        printcap_load();
        boxes_ = testing::internal::GetCapturedStderr();
        std::vector<std::string> rows;
        for (const PrinterEntry& e : printcap_entries())
            rows.push_back(describe(e));
        return rows;
    }
    std::string file() { return slurp(cdrive_ / "velta/printcap"); }

    // Runs `operation` and answers what it wrote to stderr.
    template <typename Operation>
    std::string boxes_of(Operation operation) {
        testing::internal::CaptureStderr();
        operation();
        return testing::internal::GetCapturedStderr();
    }

    FakeSpooler spooler_;
    std::string boxes_;
};

TEST_F(Printcap, LinesToEntries) {
    win_ini_device("Office,HP LaserJet 4,file:/dev/null");
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> entries;
    } cases[] = {
        {"five fields", "lp1,PS driver,LaserQ,LPT1:,first floor\r\n", {"lp1|PS driver|LaserQ|LPT1:|first floor"}},
        {"commas in the comment", "lp1,d,q,p,a, b,,c\n", {"lp1|d|q|p|a, b,,c"}},
        {"four fields", "lp1,d,q,p\n", {"lp1|d|q|p|"}},
        {"a created entry ends with a comma", "lp1,d,q,p,\n", {"lp1|d|q|p|"}},
        {"empty fields", ",,,\n", {"||||"}},
        {"no line end at the end", "a,d,q,p,c", {"a|d|q|p|c"}},
        {"default marker takes the system's printer, keeps the comment",
         "lp2,default,Old,COM1:,second, floor\n", {"lp2|HP LaserJet 4|Office|file:/dev/null|second, floor|default"}},
        {"capitalised Default is a driver", "lp3,Default,q,p,c\n", {"lp3|Default|q|p|c"}},
        {"file order, duplicates kept", "b,d,q,p,1\na,d,q,p,2\nb,d,q,p,3\n",
         {"b|d|q|p|1", "a|d|q|p|2", "b|d|q|p|3"}},
        {"no file content", "", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(load(c.file), c.entries) << c.what;
        EXPECT_EQ(boxes_, "") << c.what;
    }
}

TEST_F(Printcap, MalformedLineStopsTheLoadWith1005AndKeepsTheEntriesAbove) {
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> entries;
    } cases[] = {
        {"empty line", "a,d,q,p,1\r\n\r\nb,d,q,p,2\r\n", {"a|d|q|p|1"}},
        {"three fields", "a,d,q,p,1\nb,d,q\nc,d,q,p,3\n", {"a|d|q|p|1"}},
        {"first line empty", "\nb,d,q,p,2\n", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(load(c.file), c.entries) << c.what;
        EXPECT_EQ(boxes_, kInternal1005) << c.what;
    }
}

TEST_F(Printcap, MissingFileIsAnEmptyTableWithoutAMessage) {
    load("a,d,q,p,1\n");
    fs::remove(cdrive_ / "velta/printcap");
    EXPECT_EQ(reload(), std::vector<std::string>{});
    EXPECT_EQ(boxes_, "");
}

TEST_F(Printcap, DefaultPrinterComesFromWinIniElseTheSpoolerElseNothing) {
    const std::string line = "lp,default,Old,COM1:,c\n";
    win_ini_device("Office,HP LaserJet 4,file:/dev/null");
    spooler_.has_default = true;
    spooler_.default_identity = {"cupsq", "Generic PostScript", "ipp://host/q"};
    EXPECT_EQ(load(line), std::vector<std::string>{"lp|HP LaserJet 4|Office|file:/dev/null|c|default"});

    // Resolved again at every load.
    win_ini_device("Other,Drv2");
    EXPECT_EQ(reload(), std::vector<std::string>{"lp|Drv2|Other||c|default"});

    fs::remove(windir_ / "win.ini");
    EXPECT_EQ(reload(), std::vector<std::string>{"lp|Generic PostScript|cupsq|ipp://host/q|c|default"});

    spooler_.has_default = false;
    EXPECT_EQ(reload(), std::vector<std::string>{"lp||||c|default"});
}

TEST_F(Printcap, SaveWritesEveryEntryBackAsRead) {
    win_ini_device("Office,HP LaserJet 4,file:/dev/null");
    load("lp1,PS,LaserQ,LPT1:,a, b,,c\r\nlp2,default,Old,COM1:,x,y\r\nlp3,Default,q,p\r\n");
    ASSERT_TRUE(printcap_save());
    EXPECT_EQ(file(),
              "lp1,PS,LaserQ,LPT1:,a, b,,c\r\n"
              "lp2,default,Office,file:/dev/null,x,y\r\n"
              "lp3,Default,q,p,\r\n");
    // And loads back to the same table.
    std::vector<std::string> before;
    for (const PrinterEntry& e : printcap_entries())
        before.push_back(describe(e));
    EXPECT_EQ(reload(), before);
}

TEST_F(Printcap, FindAndSelect) {
    load("b,d1,q1,p1,1\na,d2,q2,p2,2\nb,d3,q3,p3,3\n");
    ASSERT_NE(printcap_find("b"), nullptr);
    EXPECT_EQ(printcap_find("b")->comment, "1");
    EXPECT_EQ(printcap_find("B"), nullptr);
    EXPECT_EQ(printcap_find(""), nullptr);

    PrinterWorking w;
    ASSERT_TRUE(printcap_select(1, w));
    EXPECT_EQ(w.name + "|" + w.driver + "|" + w.device + "|" + w.port, "a|d2|q2|p2");
    EXPECT_EQ(printcap_selection_text(w), "q2 on p2");
    EXPECT_FALSE(printcap_select(3, w));
    EXPECT_EQ(w.name, "a");
    w.driver.clear();
    EXPECT_EQ(printcap_selection_text(w), "");
}

TEST_F(Printcap, WorkingValuesKeepTheirWidths) {
    const std::string long_name(30, 'n'), long_text(100, 't');
    load(long_name + "," + long_text + "," + long_text + "," + long_text + ",c\n");
    PrinterWorking w;
    ASSERT_TRUE(printcap_select(0, w));
    EXPECT_EQ(w.name, long_name.substr(0, 19));
    EXPECT_EQ(w.driver, long_text.substr(0, 79));
    EXPECT_EQ(w.device, long_text.substr(0, 79));
    EXPECT_EQ(w.port, long_text.substr(0, 79));

    win_ini_device("Office,HP LaserJet 4,LPT2:");
    printcap_load_default(w);
    EXPECT_EQ(w.driver + "|" + w.device + "|" + w.port, "HP LaserJet 4|Office|LPT2:");
}

TEST_F(Printcap, AddModifyAndDeleteRewriteTheFile) {
    load("a,d,q,p,keep, me\nb,d,q,p,old comment\n");
    PrinterWorking w = {"", false, "Drv", "NewQ", "LPT3:"};
    ASSERT_TRUE(printcap_add_or_modify("", "c", w));
    EXPECT_EQ(file(), "a,d,q,p,keep, me\r\nb,d,q,p,old comment\r\nc,Drv,NewQ,LPT3:,\r\n");

    // A modified entry keeps its place and loses its comment.
    w = {"", true, "Drv2", "Q2", "P2"};
    ASSERT_TRUE(printcap_add_or_modify("b", "b2", w));
    EXPECT_EQ(file(), "a,d,q,p,keep, me\r\nb2,default,Q2,P2,\r\nc,Drv,NewQ,LPT3:,\r\n");
    EXPECT_EQ(describe(printcap_entries()[1]), "b2|Drv2|Q2|P2||default");

    ASSERT_TRUE(printcap_delete(0));
    EXPECT_EQ(file(), "b2,default,Q2,P2,\r\nc,Drv,NewQ,LPT3:,\r\n");
}

TEST_F(Printcap, OperationsThatFindNothingOrCannotWriteReportInternalErrors) {
    auto internal = [](int n) {
        return "[NFS Server Internal Error] NFS & Printer Server internal error #" + std::to_string(n) +
               ". Please call Velta technical support.\n";
    };
    load("a,d,q,p,1\n");
    EXPECT_EQ(boxes_of([] { EXPECT_FALSE(printcap_add_or_modify("zz", "y", PrinterWorking{})); }), internal(1002));
    EXPECT_EQ(boxes_of([] { EXPECT_FALSE(printcap_delete(1)); }), internal(1004));
    EXPECT_EQ(printcap_entries().size(), 1u);
    EXPECT_EQ(file(), "a,d,q,p,1\n");

    // A directory in the file's place cannot be written.
    fs::remove(cdrive_ / "velta/printcap");
    fs::create_directories(cdrive_ / "velta/printcap");
    EXPECT_EQ(boxes_of([] { EXPECT_FALSE(printcap_save()); }), internal(1003));
    EXPECT_EQ(boxes_of([] { EXPECT_FALSE(printcap_add_or_modify("", "new", PrinterWorking{})); }), internal(1003));
    EXPECT_EQ(printcap_entries().size(), 2u);  // the table keeps the entry
}

// printcap is comma-separated: commas in what the spooler reports (makes and
// models often hold one) become blanks, so that a saved line reads back the same.
TEST_F(Printcap, CommasFromTheSpoolerBecomeBlanks) {
    spooler_.has_default = true;
    spooler_.default_identity = {"q,1", "HP LaserJet 4, hpcups", "ipp://h/p?a,b"};
    EXPECT_EQ(load("lp,default,Old,COM1:,my, comment\n"),
              std::vector<std::string>{"lp|HP LaserJet 4  hpcups|q 1|ipp://h/p?a b|my, comment|default"});
    ASSERT_TRUE(printcap_save());
    EXPECT_EQ(file(), "lp,default,q 1,ipp://h/p?a b,my, comment\r\n");
    EXPECT_EQ(reload(), std::vector<std::string>{"lp|HP LaserJet 4  hpcups|q 1|ipp://h/p?a b|my, comment|default"});

    PrinterWorking w;
    printcap_load_default(w);
    EXPECT_EQ(w.driver + "|" + w.device + "|" + w.port, "HP LaserJet 4  hpcups|q 1|ipp://h/p?a b");

    printcap_take_printer(w, {"Annex,2", "Make, Model, 1", std::string(90, ',')});
    EXPECT_EQ(w.driver + "|" + w.device + "|" + w.port, "Make  Model  1|Annex 2|" + std::string(79, ' '));
    ASSERT_TRUE(printcap_add_or_modify("", "annex", w));
    EXPECT_EQ(reload().back(), "annex|Make  Model  1|Annex 2|" + std::string(79, ' ') + "|");
}

}  // namespace
