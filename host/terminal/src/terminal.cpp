#include "host/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/process_exit.h"
#include "host/write_all.h"
#include "terminal_signals.h"

namespace host {
namespace {

Terminal* g_terminal = nullptr;

constexpr char kMouseOn[] = "\x1b[?1000h\x1b[?1006h";
constexpr char kMouseOff[] = "\x1b[?1006l\x1b[?1000l";
// DECKPAM and DECKPNM: the keypad sends ESC O sequences while the program
// runs, so that its Enter, digits and operators are told from the main keys'.
constexpr char kKeypadApplication[] = "\x1b=";
constexpr char kKeypadNormal[] = "\x1b>";

void finishAtExit() {
    if (g_terminal) g_terminal->finish();
}

void terminalSize(int fd, int& columns, int& rows) {
    winsize ws{};
    columns = 80;
    rows = 25;
    if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        columns = ws.ws_col;
        rows = ws.ws_row;
    }
}

}  // namespace

std::unique_ptr<Terminal> Terminal::open(pc::Machine& machine, std::string& error, const TerminalOptions& options) {
    if (g_terminal) {
        error = "the terminal is already in use";
        return nullptr;
    }
    const char* path = options.path ? options.path : "/dev/tty";
    int fd = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = std::string("no terminal to draw on (") + path + ": " + std::strerror(errno) + ")";
        return nullptr;
    }
    if (!::isatty(fd)) {
        ::close(fd);
        error = std::string("no terminal to draw on (") + path + " is not a terminal)";
        return nullptr;
    }
    const char* term = std::getenv("TERM");
    if (!term || !*term || std::strcmp(term, "dumb") == 0) {
        ::close(fd);
        // One line that fits on 80 columns behind a program's name.
        error = std::string(term && *term ? "TERM is dumb" : "TERM is not set") +
                "; needs a terminal with cursor and colour sequences";
        return nullptr;
    }
    std::unique_ptr<Terminal> t(new Terminal(machine, fd));
    if (!t->start(options, error)) return nullptr;
    return t;
}

Terminal::Terminal(pc::Machine& machine, int fd) : machine_(machine), fd_(fd) {}

bool Terminal::start(const TerminalOptions& options, std::string& error) {
    auto fail = [this, &error](std::string why) {
        error = std::move(why);
        ::close(fd_);
        fd_ = -1;
        finished_ = true;
        return false;
    };
    termios saved{};
    if (::tcgetattr(fd_, &saved) != 0)
        return fail(std::string("cannot read the terminal's modes: ") + std::strerror(errno));
    terminalSize(fd_, termColumns_, termRows_);
    if (termColumns_ < options.minColumns || termRows_ < options.minRows)
        return fail("terminal is " + std::to_string(termColumns_) + " \xc3\x97 " + std::to_string(termRows_) +
                    "; needs at least " + std::to_string(options.minColumns) + " \xc3\x97 " +
                    std::to_string(options.minRows));

    termios raw = saved;
    raw.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~tcflag_t(OPOST);
    // ISIG stays on: Ctrl+C, Ctrl+\ and Ctrl+Z keep their meaning.
    raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | IEXTEN);
    raw.c_cflag &= ~tcflag_t(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;

    // The simulated screen takes the terminal's size, as far as the colour
    // adapter's 32 KiB and the BIOS's byte-sized counts allow.
    renderer_.setTerminalSize(termColumns_, termRows_);
    int simColumns = std::min(termColumns_, 255);
    int simRows = std::min({termRows_, 16384 / simColumns, 256});
    machine_.video().setTextMode(simColumns, simRows);

    signals_ = std::make_unique<TerminalSignals>();
    if (!signals_->install(fd_, saved, raw)) return fail("the terminal's signal handlers are in use");
    g_terminal = this;
    updateRestore();
    if (::tcsetattr(fd_, TCSANOW, &raw) != 0) {
        std::string why = std::string("cannot set the terminal's modes: ") + std::strerror(errno);
        signals_->uninstall();
        g_terminal = nullptr;
        return fail(why);
    }
    signals_->setActive(true);
    writeAll(kKeypadApplication);
    static bool atexitDone = false;
    if (!atexitDone) {
        std::atexit(finishAtExit);
        atexitDone = true;
    }
    if (const char* stats = std::getenv("PCR_TERMINAL_BYTES"); stats && *stats)
        statsFd_ = ::open(stats, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);

    machine_.video().setHost(this);
    machine_.keyboard().setHost(this);
    machine_.mouse().setHost(this);
    // DOS's end of the program gives the terminal back, in its place among the
    // steps of the end (host/process_exit.h).
    ProcessExit::of(machine_).setGiveBack(this, [this] { finish(); });
    return true;
}

Terminal::~Terminal() { finish(); }

bool Terminal::sharesTerminal(int fd) const {
    // The terminal drawn on is the controlling terminal (/dev/tty); only a
    // descriptor of that terminal has a foreground process group to report.
    return fd_ >= 0 && ::isatty(fd) && ::tcgetpgrp(fd) != -1;
}

void Terminal::writeAll(const std::string& bytes) {
    const WriteAllResult w = host::writeAll(
        reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
        [this](const uint8_t* from, size_t n) { return ::write(fd_, from, n); },
        [this] {
            // The terminal is slow to take output: wait for room, not forever.
            pollfd room{fd_, POLLOUT, 0};
            return ::poll(&room, 1, 1000) > 0;
        });
    bytesWritten_ += uint64_t(w.written);
}

ScreenImage Terminal::snapshot() const {
    const pc::VideoBios::PageView page = machine_.video().activePage();
    return ScreenImage{page.columns, page.rows, page.cells, page.cursorRow, page.cursorColumn, page.cursorVisible};
}

int Terminal::promptRow() const {
    ScreenImage img = snapshot();
    return std::clamp(img.cursorRow, 0, std::max(std::min(img.rows, termRows_) - 1, 0));
}

// What the signal handlers write to give the terminal back: kept up to date
// with the last frame, so that a handler only has to write it.
void Terminal::updateRestore() {
    int row = frames_ > 0 ? promptRow() : -1;   // before the first frame the cursor stays where it is
    if (row == restoreRow_ && mouseOn_ == restoreMouse_) return;
    std::string seq;
    if (mouseOn_) seq += kMouseOff;
    seq += kKeypadNormal;
    if (row >= 0) seq += "\x1b[" + std::to_string(row + 1) + "H";
    seq += "\x1b[0m\x1b[?25h";
    signals_->setRestore(seq);
    restoreRow_ = row;
    restoreMouse_ = mouseOn_;
}

void Terminal::flush() {
    if (finished_) return;
    std::string out;
    if (renderer_.frame(snapshot(), out)) {
        writeAll(out);
        ++frames_;
        if (statsFd_ >= 0) {
            std::string line = "frame " + std::to_string(out.size()) + "\n";
            // A measurement aid: a line that cannot be written is left out.
            (void)host::writeAll(statsFd_, line.data(), line.size());
        }
    }
    updateRestore();
}

void Terminal::handleSignals() {
    if (signals_->takeContinued()) {
        // Back from a stop: the modes were given back and the screen may show anything.
        ::tcsetattr(fd_, TCSANOW, &signals_->rawModes());
        writeAll(kKeypadApplication);
        if (mouseOn_) writeAll(kMouseOn);
        renderer_.invalidate();
    }
    if (signals_->takeResized()) {
        terminalSize(fd_, termColumns_, termRows_);
        renderer_.setTerminalSize(termColumns_, termRows_);
        renderer_.invalidate();
    }
}

void Terminal::readInput(int timeoutMs) {
    if (auto due = decoder_.deadline()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - InputDecoder::Clock::now()).count();
        timeoutMs = int(std::clamp<long long>(left, 0, timeoutMs));
    }
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, timeoutMs);
    auto now = InputDecoder::Clock::now();
    if (ready > 0 && (p.revents & POLLIN)) {
        char buf[512];
        // Bounded: a terminal that never stops sending is read again at the next poll.
        for (int i = 0; i < 16; ++i) {
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) {
                decoder_.feed(std::string_view(buf, size_t(n)), now, events_);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || (n < 0 && errno != EAGAIN)) hungUp_ = true;
            break;
        }
    } else if (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        hungUp_ = true;
    }
    decoder_.tick(now, events_);
}

void Terminal::deliver() {
    for (const InputEvent& ev : events_) {
        if (ev.kind == InputEvent::Kind::MousePress) {
            machine_.mouse().press(ev.button, ev.column, ev.row);
        } else if (queue_.size() < kMaxQueuedKeys) {
            queue_.emplace_back(ev.ascii, ev.scan);
        }
    }
    events_.clear();
    while (!queue_.empty() && machine_.keyboard().push(queue_.front().first, queue_.front().second)) queue_.pop_front();
}

void Terminal::present() {
    // A terminal that hung up shows nothing any more.
    if (finished_ || hungUp_) return;
    handleSignals();
    flush();
}

void Terminal::idle(uint64_t emptyPolls) {
    if (finished_) return;
    if (hungUp_) {
        // The terminal is gone: nothing will ever come, and nothing is to be spent waiting.
        ::poll(nullptr, 0, int(kPollWait.count()));
        return;
    }
    int timeout = 0;
    if (emptyPolls >= kSpinPolls && queue_.empty()) timeout = int(kPollWait.count());
    readInput(timeout);
    deliver();
    if (hungUp_) {
        // Hanging up ends a terminal program, unless it chose to ignore SIGHUP.
        ::raise(SIGHUP);
    }
}

void Terminal::mouseQueried() {
    if (finished_ || mouseOn_) return;
    mouseOn_ = true;
    updateRestore();
    writeAll(kMouseOn);
}

void Terminal::finish() {
    if (finished_) return;
    flush();
    std::string out;
    if (mouseOn_) out += kMouseOff;
    out += kKeypadNormal;
    renderer_.leave(promptRow(), out);
    writeAll(out);
    ::tcsetattr(fd_, TCSANOW, &signals_->savedModes());
    signals_->setActive(false);
    signals_->uninstall();
    machine_.video().setHost(nullptr);
    machine_.keyboard().setHost(nullptr);
    machine_.mouse().setHost(nullptr);
    ProcessExit::of(machine_).clearGiveBack(this);
    if (statsFd_ >= 0) ::close(statsFd_);
    statsFd_ = -1;
    ::close(fd_);
    fd_ = -1;
    if (g_terminal == this) g_terminal = nullptr;
    finished_ = true;
}

}  // namespace host
