#include "host/process_exit.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "pc/dos.h"

namespace host {

ProcessExit& ProcessExit::of(pc::Machine& machine) {
    ProcessExit& end = machine.local<ProcessExit>();
    if (!end.machine_) {
        end.machine_ = &machine;
        machine.dos().setExitHook([&end](uint8_t code) { end.exit(code); });
    }
    return end;
}

void ProcessExit::setGiveBack(const void* owner, std::function<void()> giveBack) {
    giveBackOwner_ = owner;
    giveBack_ = std::move(giveBack);
}

void ProcessExit::clearGiveBack(const void* owner) {
    if (owner != giveBackOwner_) return;
    giveBackOwner_ = nullptr;
    giveBack_ = nullptr;
}

void ProcessExit::exit(uint8_t code) {
    machine_->dos().closeAll();
    // Taken out before it runs: it runs once, and may clear itself meanwhile.
    if (std::function<void()> giveBack = std::exchange(giveBack_, nullptr)) {
        giveBackOwner_ = nullptr;
        giveBack();
    }
    if (endsProcess_) {
        std::fflush(nullptr);
        std::exit(code);
    }
    throw pc::ProgramExit{code};
}

}  // namespace host
