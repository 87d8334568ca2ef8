#pragma once

#include <memory>
#include <string>

#include "platform/printer.h"

// The banner page as plain text, for a program without a window system: the
// rows drawn on the canvas become lines of a text document of its own, which
// the spooler prints with its own text filter ahead of the job.
namespace printing {

class TextBannerMaker final : public plat::CanvasMaker {
public:
    // Banner documents go to the queues of `spooler` (the system's unless
    // one is given).
    explicit TextBannerMaker(plat::PrintSpooler* spooler = nullptr) : spooler_(spooler) {}
    std::unique_ptr<plat::PrintCanvas> make(const std::string& device) override;

private:
    plat::PrintSpooler* spooler_;
};

}  // namespace printing
