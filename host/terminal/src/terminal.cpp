#include "host/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pc/dos.h"

namespace host {
namespace {

// What the signal handlers need, kept where they can reach it without locks.
struct SignalState {
    int fd = -1;
    termios saved{};
    termios raw{};
    volatile sig_atomic_t active = 0;    // the terminal is in our modes
    volatile sig_atomic_t mouseOn = 0;
    volatile sig_atomic_t redraw = 0;    // set again after a stop: modes and whole screen
    volatile sig_atomic_t resized = 0;
    std::atomic<int> promptRow{0};       // where the shell's prompt goes if a signal ends us
};
SignalState g;
Terminal* g_terminal = nullptr;

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH};
struct sigaction g_previous[std::size(kHandledSignals)];
bool g_installed[std::size(kHandledSignals)] = {};

constexpr char kMouseOn[] = "\x1b[?1000h\x1b[?1006h";
constexpr char kMouseOff[] = "\x1b[?1006l\x1b[?1000l";
constexpr char kReset[] = "\x1b[0m\x1b[?25h";

void writeRaw(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= size_t(w);
    }
}

// Gives the terminal back from inside a signal handler: only async-signal-safe calls.
void restoreFromSignal() {
    if (!g.active) return;
    char buf[64];
    size_t n = 0;
    auto put = [&](const char* s) {
        while (*s && n < sizeof buf) buf[n++] = *s++;
    };
    if (g.mouseOn) put(kMouseOff);
    put(kReset);
    // Cursor to the start of the BIOS cursor's row: ESC [ row H.
    put("\x1b[");
    char digits[12];
    int len = 0;
    unsigned row = unsigned(g.promptRow.load(std::memory_order_relaxed)) + 1;
    do {
        digits[len++] = char('0' + row % 10);
        row /= 10;
    } while (row > 0 && len < 11);
    while (len > 0 && n < sizeof buf) buf[n++] = digits[--len];
    put("H");
    writeRaw(g.fd, buf, n);
    ::tcsetattr(g.fd, TCSANOW, &g.saved);
}

void setAction(int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(sig, &sa, nullptr);
}

void onFatal(int sig) {
    int saved = errno;
    restoreFromSignal();
    g.active = 0;
    // The default action, once this handler returns and unblocks the signal.
    setAction(sig, SIG_DFL);
    ::raise(sig);
    errno = saved;
}

void onContinue(int) {
    int saved = errno;
    if (g.active) ::tcsetattr(g.fd, TCSANOW, &g.raw);
    g.redraw = 1;
    errno = saved;
}

void onStop(int) {
    int saved = errno;
    restoreFromSignal();
    setAction(SIGTSTP, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(SIGTSTP);  // stops here until SIGCONT
    setAction(SIGTSTP, onStop);
    onContinue(SIGCONT);
    errno = saved;
}

void onResize(int) { g.resized = 1; }

void installSignals() {
    for (size_t i = 0; i < std::size(kHandledSignals); ++i) {
        int sig = kHandledSignals[i];
        struct sigaction old {};
        ::sigaction(sig, nullptr, &old);
        bool fatal = std::find(std::begin(kFatalSignals), std::end(kFatalSignals), sig) != std::end(kFatalSignals);
        // A signal the program was told to ignore (nohup, a shell without job control) stays ignored.
        if ((fatal || sig == SIGTSTP) && old.sa_handler == SIG_IGN) continue;
        g_previous[i] = old;
        g_installed[i] = true;
        setAction(sig, fatal ? onFatal : sig == SIGTSTP ? onStop : sig == SIGCONT ? onContinue : onResize);
    }
}

void restoreSignals() {
    for (size_t i = 0; i < std::size(kHandledSignals); ++i) {
        if (!g_installed[i]) continue;
        ::sigaction(kHandledSignals[i], &g_previous[i], nullptr);
        g_installed[i] = false;
    }
}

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

std::unique_ptr<Terminal> Terminal::open(pc::Machine& machine, std::string& error, const char* path) {
    if (g_terminal) {
        error = "the terminal is already in use";
        return nullptr;
    }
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
    std::unique_ptr<Terminal> t(new Terminal(machine, fd));
    if (!t->start(error)) return nullptr;
    return t;
}

Terminal::Terminal(pc::Machine& machine, int fd) : machine_(machine), fd_(fd) {}

bool Terminal::start(std::string& error) {
    if (::tcgetattr(fd_, &g.saved) != 0) {
        error = std::string("cannot read the terminal's modes: ") + std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
        finished_ = true;
        return false;
    }
    g.raw = g.saved;
    g.raw.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    g.raw.c_oflag &= ~tcflag_t(OPOST);
    // ISIG stays on: Ctrl+C, Ctrl+\ and Ctrl+Z keep their meaning.
    g.raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | IEXTEN);
    g.raw.c_cflag &= ~tcflag_t(CSIZE | PARENB);
    g.raw.c_cflag |= CS8;
    g.raw.c_cc[VMIN] = 1;
    g.raw.c_cc[VTIME] = 0;
    g.fd = fd_;
    g.redraw = 0;
    g.resized = 0;
    g.mouseOn = 0;

    // The simulated screen takes the terminal's size, as far as the colour
    // adapter's 32 KiB and the BIOS's byte-sized counts allow.
    int columns = 80, rows = 25;
    terminalSize(fd_, columns, rows);
    renderer_.setTerminalSize(columns, rows);
    int simColumns = std::min(columns, 255);
    int simRows = std::min({rows, 16384 / simColumns, 256});
    machine_.video().setTextMode(simColumns, simRows);

    installSignals();
    g_terminal = this;
    if (::tcsetattr(fd_, TCSANOW, &g.raw) != 0) {
        error = std::string("cannot set the terminal's modes: ") + std::strerror(errno);
        restoreSignals();
        g_terminal = nullptr;
        ::close(fd_);
        fd_ = -1;
        finished_ = true;
        return false;
    }
    g.active = 1;
    static bool atexitDone = false;
    if (!atexitDone) {
        std::atexit(finishAtExit);
        atexitDone = true;
    }
    if (const char* stats = std::getenv("PCR_TERMINAL_BYTES"); stats && *stats)
        statsFd_ = ::open(stats, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);

    machine_.keyboard().setHost(this);
    machine_.mouse().setHost(this);
    // DOS's end of the program gives the terminal back first, then ends as before.
    previousExitHook_ = machine_.dos().exitHook();
    hookInstalled_ = true;
    machine_.dos().setExitHook([this](uint8_t code) {
        machine_.dos().closeAll();
        finish();
        std::function<void(uint8_t)> previous = previousExitHook_;
        if (previous) previous(code);
        machine_.dos().closeAll();
        throw pc::ProgramExit{code};
    });
    return true;
}

Terminal::~Terminal() {
    finish();
    if (hookInstalled_) machine_.dos().setExitHook(previousExitHook_);
}

bool Terminal::sharesTerminal(int fd) const {
    // The terminal drawn on is the controlling terminal (/dev/tty); only a
    // descriptor of that terminal has a foreground process group to report.
    return fd_ >= 0 && ::isatty(fd) && ::tcgetpgrp(fd) != -1;
}

void Terminal::writeAll(const std::string& bytes) {
    const char* p = bytes.data();
    size_t n = bytes.size();
    while (n > 0) {
        ssize_t w = ::write(fd_, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) {
            // The terminal is slow to take output: wait for room, not forever.
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 1000) <= 0) return;
            continue;
        }
        if (w <= 0) return;
        p += w;
        n -= size_t(w);
        bytesWritten_ += uint64_t(w);
    }
}

ScreenImage Terminal::snapshot() const {
    using namespace pc::bda;
    const pc::Memory& mem = machine_.memory();
    bool mono = (mem.read16(kSegment, kCrtPort) & 0xFF) == 0xB4;
    uint16_t segment = mono ? pc::kMonoVideoSegment : pc::kColourVideoSegment;
    constexpr uint32_t kVideoWindow = 0x8000;
    ScreenImage img;
    img.columns = mem.read8(kSegment, kColumns);
    if (img.columns == 0) img.columns = 80;
    img.rows = mem.read8(kSegment, kRowsMinusOne) + 1;
    uint32_t start = mem.read16(kSegment, kPageStart);
    // Never read past the adapter's memory, whatever the data area says.
    uint32_t fit = start >= kVideoWindow ? 0 : (kVideoWindow - start) / (uint32_t(img.columns) * 2);
    img.rows = int(std::min<uint32_t>(uint32_t(img.rows), fit));
    img.cells = mem.data() + pc::linear(segment, 0) + start;
    uint8_t page = mem.read8(kSegment, kActivePage) & 7;
    uint16_t pos = mem.read16(kSegment, uint16_t(kCursorPos + 2 * page));
    img.cursorColumn = pos & 0xFF;
    img.cursorRow = pos >> 8;
    // Bit 5 of the cursor's start line hides it.
    img.cursorVisible = !(mem.read8(kSegment, uint16_t(kCursorShape + 1)) & 0x20);
    return img;
}

int Terminal::promptRow() const {
    ScreenImage img = snapshot();
    return std::clamp(img.cursorRow, 0, std::max(img.rows - 1, 0));
}

void Terminal::flush() {
    if (finished_) return;
    std::string out;
    if (renderer_.frame(snapshot(), out)) {
        writeAll(out);
        ++frames_;
        if (statsFd_ >= 0) {
            std::string line = "frame " + std::to_string(out.size()) + "\n";
            writeRaw(statsFd_, line.data(), line.size());
        }
    }
    g.promptRow.store(promptRow(), std::memory_order_relaxed);
}

void Terminal::handleSignals() {
    if (g.redraw) {
        g.redraw = 0;
        ::tcsetattr(fd_, TCSANOW, &g.raw);
        if (mouseOn_) writeAll(kMouseOn);
        renderer_.invalidate();
    }
    if (g.resized) {
        g.resized = 0;
        int columns = 80, rows = 25;
        terminalSize(fd_, columns, rows);
        renderer_.setTerminalSize(columns, rows);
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

void Terminal::idle(uint64_t emptyPolls) {
    if (finished_) return;
    if (hungUp_) {
        // The terminal is gone: nothing will ever come, and nothing is to be spent waiting.
        ::poll(nullptr, 0, int(kPollWait.count()));
        return;
    }
    handleSignals();
    flush();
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
    g.mouseOn = 1;
    writeAll(kMouseOn);
}

void Terminal::finish() {
    if (finished_) return;
    flush();
    std::string out;
    renderer_.leave(promptRow(), out);
    if (mouseOn_) out += kMouseOff;
    writeAll(out);
    g.active = 0;
    ::tcsetattr(fd_, TCSANOW, &g.saved);
    restoreSignals();
    g.mouseOn = 0;
    machine_.keyboard().setHost(nullptr);
    machine_.mouse().setHost(nullptr);
    if (statsFd_ >= 0) ::close(statsFd_);
    statsFd_ = -1;
    ::close(fd_);
    fd_ = -1;
    g.fd = -1;
    if (g_terminal == this) g_terminal = nullptr;
    finished_ = true;
}

}  // namespace host
