// The end of a program on this host, in one order whichever backend was set
// up first.
//
// DOS's exit (function 4Ch, pc::Dos::exit, also after an "abort" answer to a
// critical error) comes here once a backend has asked for the machine's
// ProcessExit (host::attachFiles and host::Terminal::open do), and:
//
//   1. closes every DOS handle, once: standard output, which the files
//      backend buffers, is written out as its handle closes;
//   2. gives the terminal back, when the terminal backend is open (its step,
//      set with setGiveBack);
//   3. ends: the process exits with the code (the C streams flushed, then
//      std::exit) once the files backend is attached; otherwise (a machine
//      with only a terminal, as in a test) it throws pc::ProgramExit, as DOS
//      does without an exit hook.
//
// One per machine, made on first use and destroyed with it.
#pragma once

#include <cstdint>
#include <functional>

#include "pc/machine.h"

namespace host {

class ProcessExit {
public:
    // The machine's ProcessExit; the first call points DOS's exit hook at it.
    static ProcessExit& of(pc::Machine& machine);

    // Step 2: `giveBack` runs once, at the end, unless its owner clears it
    // first. A later call, by any owner, takes the place of an earlier one.
    void setGiveBack(const void* owner, std::function<void()> giveBack);
    // Takes the step away, if `owner` is the one that set it.
    void clearGiveBack(const void* owner);
    // Step 3: the end is the process's exit.
    void setEndsProcess() { endsProcess_ = true; }

    // The three steps, in order.
    [[noreturn]] void exit(uint8_t code);

private:
    pc::Machine* machine_ = nullptr;
    bool endsProcess_ = false;
    const void* giveBackOwner_ = nullptr;
    std::function<void()> giveBack_;
};

}  // namespace host
