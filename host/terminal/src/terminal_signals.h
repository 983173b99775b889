// The signals, and std::terminate, of a program whose terminal is in raw mode.
//
// TerminalSignals::install() takes over, for the terminal on one descriptor:
//
// - the ending signals SIGINT, SIGTERM, SIGHUP and SIGQUIT: the terminal is
//   given back, then the signal's default action ends the program;
// - the crash signals SIGABRT, SIGSEGV, SIGBUS, SIGFPE and SIGILL, and the
//   terminate handler: the terminal is given back, then whatever was there
//   before runs (a crash reporter, a sanitizer, or the default action, which
//   ends the program by the signal; std::terminate's previous handler, which
//   by default reports the exception and aborts);
// - every other signal whose default action ends the program (SIGUSR1,
//   SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGSYS, SIGTRAP,
//   SIGPIPE, SIGIO, SIGPWR, SIGSTKFLT and the real-time signals SIGRTMIN to
//   SIGRTMAX), as the ending signals, but only those whose action is still
//   the default one: a handler set up before install() (a timer's, a
//   profiler's) stays, and the terminal is not given back on that signal;
// - SIGTSTP: the terminal is given back, the program stops, and on resuming
//   the terminal's raw modes are taken again and takeContinued() says so;
// - SIGCONT and SIGWINCH: noted for takeContinued() and takeResized().
//
// A signal the program ignores when install() is called stays ignored. A
// crash signal's handler runs on an alternate signal stack, so that a stack
// overflow still gives the terminal back; one is set up for the installing
// thread unless it has one.
//
// Giving the terminal back from a handler uses only async-signal-safe calls:
// one write() of the bytes last passed to setRestore(), then tcsetattr() with
// the modes found at the start. It happens at most once per setActive(true),
// whichever of the handlers comes first.
//
// uninstall() puts back exactly what install() replaced, the previous
// dispositions, the terminate handler and the alternate stack, each only if it
// is still the one install() set: a handler the program installed meanwhile
// stays.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string_view>

namespace host {

class TerminalSignals {
public:
    // The longest restore sequence kept; setRestore() cuts a longer one.
    static constexpr std::size_t kMaxRestore = 128;

    TerminalSignals() = default;
    ~TerminalSignals() { uninstall(); }
    TerminalSignals(const TerminalSignals&) = delete;
    TerminalSignals& operator=(const TerminalSignals&) = delete;

    // Installs the handlers for the terminal on `fd`: `saved` are the modes it
    // gets back, `raw` the ones it gets again after a stop. False when another
    // instance is installed (there is one set of handlers per process).
    bool install(int fd, const termios& saved, const termios& raw);
    // Puts back what install() replaced and is still in place. Safe to call
    // when nothing is installed.
    void uninstall();
    bool installed() const { return installed_; }

    // The bytes a handler writes to give the terminal back. Called from
    // ordinary code only (one thread); a handler always sees a whole sequence,
    // the one before or the one after.
    void setRestore(std::string_view bytes);
    // Whether the terminal is in the program's modes, so that a handler has
    // something to give back.
    void setActive(bool active);

    // The program was resumed after a stop (the terminal may show anything and
    // have other modes now); cleared by the call.
    bool takeContinued();
    // The terminal's size changed; cleared by the call.
    bool takeResized();

    const termios& savedModes() const;
    const termios& rawModes() const;

private:
    bool installed_ = false;
};

}  // namespace host
