#include "platform/printer.h"

#include <cups/cups.h>

namespace plat {

namespace {

CanvasMaker* g_canvas_maker = nullptr;

// A destination of the local scheduler, looked up by name. An empty name
// would make libcups answer the default destination instead.
cups_dest_t* named_dest(const std::string& name) {
    if (name.empty())
        return nullptr;
    return cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.c_str(), nullptr);
}

bool dest_exists(const std::string& name) {
    cups_dest_t* dest = named_dest(name);
    if (!dest)
        return false;
    cupsFreeDests(1, dest);
    return true;
}

int cups_error() {
    ipp_status_t status = cupsLastError();
    return status == IPP_STATUS_OK ? IPP_STATUS_ERROR_INTERNAL : status;
}

// One document streamed to a scheduler queue. The document travels on a
// connection of its own, so that the default connection stays free to cancel
// the job while the document's request is still open.
class CupsQueue : public PrintQueue {
public:
    explicit CupsQueue(std::string name) : m_name(std::move(name)) {}

    ~CupsQueue() override {
        if (m_job)
            abort();
        if (m_http)
            httpClose(m_http);
    }

    bool start_doc(const std::string& document, const std::string& datatype) override {
        if (m_job)
            return fail(IPP_STATUS_ERROR_NOT_POSSIBLE);
        if (!m_http)
            m_http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000,
                                  nullptr);
        if (!m_http)
            return fail(IPP_STATUS_ERROR_SERVICE_UNAVAILABLE);
        int job = cupsCreateJob(m_http, m_name.c_str(), document.c_str(), 0, nullptr);
        if (job == 0)
            return fail(cups_error());
        const char* format = datatype == "RAW" ? CUPS_FORMAT_RAW : CUPS_FORMAT_AUTO;
        if (cupsStartDocument(m_http, m_name.c_str(), job, document.c_str(), format, 1) != HTTP_STATUS_CONTINUE) {
            int error = cups_error();
            cupsCancelJob2(CUPS_HTTP_DEFAULT, m_name.c_str(), job, 1);
            return fail(error);
        }
        m_job = job;
        return true;
    }

    bool write(const void* data, size_t size) override {
        if (!m_job)
            return fail(IPP_STATUS_ERROR_NOT_POSSIBLE);
        if (cupsWriteRequestData(m_http, static_cast<const char*>(data), size) != HTTP_STATUS_CONTINUE)
            return fail(cups_error());
        return true;
    }

    bool end_doc() override {
        if (!m_job)
            return fail(IPP_STATUS_ERROR_NOT_POSSIBLE);
        m_job = 0;
        if (cupsFinishDocument(m_http, m_name.c_str()) != IPP_STATUS_OK)
            return fail(cups_error());
        return true;
    }

    // Cancels the job first: the scheduler then drops what the open request
    // still delivers instead of printing part of a document.
    bool abort() override {
        if (!m_job)
            return fail(IPP_STATUS_ERROR_NOT_POSSIBLE);
        int job = m_job;
        m_job = 0;
        bool cancelled = cupsCancelJob2(CUPS_HTTP_DEFAULT, m_name.c_str(), job, 1) == IPP_STATUS_OK;
        int error = cancelled ? 0 : cups_error();
        httpClose(m_http);
        m_http = nullptr;
        return cancelled || fail(error);
    }

    int last_error() const override { return m_error; }

private:
    bool fail(int error) {
        m_error = error;
        return false;
    }

    std::string m_name;
    http_t* m_http = nullptr;
    int m_job = 0;
    int m_error = 0;
};

class CupsSpooler : public PrintSpooler {
public:
    std::unique_ptr<PrintCanvas> create_canvas(const std::string&, const std::string& device,
                                               const std::string&) override {
        if (!g_canvas_maker || !dest_exists(device))
            return nullptr;
        return g_canvas_maker->make(device);
    }

    std::unique_ptr<PrintQueue> open_printer(const std::string& device) override {
        if (!dest_exists(device))
            return nullptr;
        return std::make_unique<CupsQueue>(device);
    }

    bool default_printer(PrinterIdentity& printer) override {
        cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
        if (!dest)
            return false;
        printer = identity_of(*dest);
        cupsFreeDests(1, dest);
        return true;
    }

    std::vector<PrinterIdentity> destinations() override {
        cups_dest_t* dests = nullptr;
        int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
        std::vector<PrinterIdentity> printers;
        for (int i = 0; i < count; ++i)
            // An instance is a set of saved options on a queue listed anyway.
            if (!dests[i].instance)
                printers.push_back(identity_of(dests[i]));
        cupsFreeDests(count, dests);
        return printers;
    }

private:
    static PrinterIdentity identity_of(const cups_dest_t& dest) {
        auto option = [&dest](const char* name) {
            const char* value = cupsGetOption(name, dest.num_options, dest.options);
            return std::string(value ? value : "");
        };
        return PrinterIdentity{dest.name, option("printer-make-and-model"), option("device-uri")};
    }
};

CupsSpooler g_cups;
PrintSpooler* g_spooler = nullptr;

}  // namespace

PrintSpooler& print_spooler() { return g_spooler ? *g_spooler : g_cups; }

void set_print_spooler(PrintSpooler* spooler) { g_spooler = spooler; }

void set_canvas_maker(CanvasMaker* maker) { g_canvas_maker = maker; }

}  // namespace plat
