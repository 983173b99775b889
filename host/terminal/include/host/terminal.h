// The Linux terminal as the simulated PC's display, keyboard and mouse.
//
// Terminal::open() takes the controlling terminal (/dev/tty), sizes the
// machine's colour text screen to it, puts it in raw mode and in application
// keypad mode, and becomes the display's, the keyboard's and the mouse
// driver's host. From then on the active page is drawn on the terminal
// whenever the machine waits (the program polls or waits for a key), and keys
// and mouse clicks typed there reach the BIOS.
//
// Giving the terminal back. The terminal gets back the modes it had at open()
// (cooked input, echo), the default colours, a shown cursor, normal keypad
// mode, and mouse reporting off, on every way a program ends:
//
// - finish(), the destructor, DOS's exit (function 4Ch through the machine)
//   and exit() draw the last frame first, then leave the cursor at the start
//   of the row the BIOS cursor of the active page is on (the last row the
//   terminal shows, if the terminal is smaller), so that the shell's prompt
//   or the program's next line of output comes there, as after a DOS program;
// - SIGINT, SIGTERM, SIGHUP and SIGQUIT: the terminal is given back, then the
//   signal's default action ends the program (its exit status says which);
// - every other signal whose default action ends the program (SIGUSR1,
//   SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGSYS, SIGTRAP,
//   SIGPIPE, SIGIO, SIGPWR, SIGSTKFLT, the real-time signals), each while its
//   action is the default one: the same; one the program handles or ignores
//   when it calls open() keeps its handling, and the terminal is not given
//   back on it;
// - SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL and std::terminate: the terminal
//   is given back, then whatever handled them before open() runs, by default
//   the signal's default action (the program dies of it, a core dump as
//   configured) or, for std::terminate, the previous terminate handler
//   (which reports the exception and aborts);
// - Ctrl+Z (SIGTSTP) gives the terminal back while the program is stopped,
//   and on resuming takes it again and draws the whole screen.
//
// After a signal or std::terminate, the cursor stands at the start of the row
// the BIOS cursor was on at the last frame drawn; what the program wrote into
// video memory since then is not drawn (nothing can safely be drawn there).
//
// What a caller must know about the signal handling: open() installs
// handlers for the signals above and a terminate handler (std::set_terminate),
// and finish() puts back exactly what open() replaced, unless the program has
// installed its own meanwhile. While the terminal is open:
// - a handler the program installs for one of these signals, or a terminate
//   handler it sets, takes the place of the terminal's, and the terminal is
//   then not given back on that signal: call finish() first where you can;
// - a signal the program ignored when it called open() stays ignored;
// - SIGKILL and SIGSTOP cannot be caught: after them the terminal stays as
//   the program left it (`reset` or `stty sane` repairs it);
// - the crash handlers run on an alternate signal stack (set up for the thread
//   that calls open(), unless it has one), so a stack overflow in that thread
//   still gives the terminal back; other threads need a stack of their own;
// - one terminal at a time: the handlers are the process's.
//
// Setting the environment variable PCR_TERMINAL_BYTES to a file name makes
// the backend append one line per frame written, "frame <bytes>", to that
// file: a byte counter for measurements.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/terminal_input.h"
#include "host/terminal_screen.h"
#include "pc/bios.h"
#include "pc/machine.h"

namespace host {

class TerminalSignals;

// What open() needs to know beyond the machine.
struct TerminalOptions {
    // The terminal to take: the controlling terminal, unless a test names another.
    const char* path = "/dev/tty";
    // The smallest terminal the program's screen layout fits: a smaller one
    // is refused at open(), before anything is drawn. 0: any size.
    int minColumns = 0;
    int minRows = 0;
};

class Terminal : public pc::DisplayHost, public pc::KeyboardHost, public pc::MouseHost {
public:
    // Opens the terminal for `machine`. On failure returns null, leaves the
    // terminal as it was (nothing written, modes unchanged) and sets `error`
    // to one line saying why, for the program to print after its name on
    // standard error before it exits with status 1:
    //   "no terminal to draw on (/dev/tty: No such device or address)"
    //   "TERM is dumb; needs a terminal with cursor and colour sequences"
    //   "terminal is 60 × 20; needs at least 80 × 24"
    // TERM unset, empty or "dumb" is refused: the backend draws with ECMA-48
    // cursor and colour sequences. Only one terminal can be open at a time.
    static std::unique_ptr<Terminal> open(pc::Machine& machine, std::string& error,
                                          const TerminalOptions& options = {});

    ~Terminal() override;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Draws whatever changed on the active page since the last frame.
    void flush();
    // Draws the last frame and gives the terminal back (see above). Afterwards
    // the machine has no keyboard or mouse host. Safe to call more than once.
    void finish();

    // True when `fd` is this terminal (standard output not redirected, say).
    bool sharesTerminal(int fd) const;

    // The display's host, at the machine's wait points: takes up what the
    // signals noted (a resume after a stop, a new size), then draws what
    // changed (flush()).
    void present() override;
    // The keyboard's host: reads and decodes what the terminal sent, hands
    // keys and clicks to the BIOS, and after a run of empty polls sleeps in
    // poll() until a byte arrives or a few milliseconds pass.
    void idle(uint64_t emptyPolls) override;
    // The mouse driver's host: the first query turns on mouse reporting.
    void mouseQueried() override;

    // Figures for tests and measurements.
    uint64_t bytesWritten() const { return bytesWritten_; }
    uint64_t frames() const { return frames_; }

    // Empty polls in a row after which idle() waits in poll().
    static constexpr uint64_t kSpinPolls = 64;
    // The longest wait in poll() per idle() call.
    static constexpr std::chrono::milliseconds kPollWait{20};
    // Keys decoded while the BIOS buffer is full wait here (beyond this many they are dropped).
    static constexpr std::size_t kMaxQueuedKeys = 256;

private:
    Terminal(pc::Machine& machine, int fd);
    bool start(const TerminalOptions& options, std::string& error);
    void readInput(int timeoutMs);
    void deliver();
    void handleSignals();
    void writeAll(const std::string& bytes);
    void updateRestore();
    ScreenImage snapshot() const;
    int promptRow() const;   // the BIOS cursor's row on the active page, within what the terminal shows

    pc::Machine& machine_;
    int fd_;
    int statsFd_ = -1;
    int termColumns_ = 80, termRows_ = 25;
    bool finished_ = false;
    bool mouseOn_ = false;
    bool hungUp_ = false;
    std::unique_ptr<TerminalSignals> signals_;
    int restoreRow_ = -2;          // what the restore sequence was made for (-2: none yet)
    bool restoreMouse_ = false;
    ScreenRenderer renderer_;
    InputDecoder decoder_;
    std::vector<InputEvent> events_;
    std::deque<std::pair<uint8_t, uint8_t>> queue_;
    uint64_t bytesWritten_ = 0;
    uint64_t frames_ = 0;
};

}  // namespace host
