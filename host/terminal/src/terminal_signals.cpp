#include "terminal_signals.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>

#include "host/write_all.h"

namespace host {
namespace {

enum class Kind { Ending, Crash, Stop, Continue, Resize };

struct Handled {
    int sig;
    Kind kind;
    // Taken over only while its action is the default one, which ends the
    // program: a handler the program (or a profiler, a timer library) set up
    // before stays in place.
    bool onlyWhenDefault = false;
};

// Every signal whose default action ends the program, but SIGKILL, which
// cannot be caught; and the stop, resume and resize signals. The real-time
// signals, whose default action ends the program too, are numbered only at
// run time (the C library keeps the first few for itself): handledSignals()
// adds them, taken over only while their action is the default one.
constexpr Handled kNamed[] = {
    {SIGINT, Kind::Ending},         {SIGTERM, Kind::Ending},         {SIGHUP, Kind::Ending},
    {SIGQUIT, Kind::Ending},        {SIGABRT, Kind::Crash},          {SIGSEGV, Kind::Crash},
    {SIGBUS, Kind::Crash},          {SIGFPE, Kind::Crash},           {SIGILL, Kind::Crash},
    {SIGTSTP, Kind::Stop},          {SIGCONT, Kind::Continue},       {SIGWINCH, Kind::Resize},
    {SIGUSR1, Kind::Ending, true},  {SIGUSR2, Kind::Ending, true},   {SIGALRM, Kind::Ending, true},
    {SIGVTALRM, Kind::Ending, true}, {SIGPROF, Kind::Ending, true},  {SIGXCPU, Kind::Ending, true},
    {SIGXFSZ, Kind::Ending, true},  {SIGSYS, Kind::Ending, true},    {SIGTRAP, Kind::Ending, true},
    {SIGPIPE, Kind::Ending, true},  {SIGIO, Kind::Ending, true},
#ifdef SIGPWR
    {SIGPWR, Kind::Ending, true},
#endif
#ifdef SIGSTKFLT
    {SIGSTKFLT, Kind::Ending, true},
#endif
#ifdef SIGEMT
    {SIGEMT, Kind::Ending, true},
#endif
#ifdef SIGLOST
    {SIGLOST, Kind::Ending, true},
#endif
};

// Signal numbers run from 1 to below NSIG, the real-time ones included.
constexpr std::size_t kSlots = NSIG;

struct Handling {
    Handled list[kSlots]{};
    std::size_t count = 0;
};

// The named signals, then SIGRTMIN to SIGRTMAX.
Handling handledSignals() {
    Handling h;
    for (const Handled& named : kNamed) h.list[h.count++] = named;
    for (int sig = SIGRTMIN; sig <= SIGRTMAX && h.count < kSlots; ++sig) h.list[h.count++] = {sig, Kind::Ending, true};
    return h;
}

bool inRange(int sig) { return sig > 0 && std::size_t(sig) < kSlots; }

static_assert(std::atomic<int>::is_always_lock_free, "the handlers need lock-free flags");

// Everything the handlers reach, without locks.
struct State {
    int fd = -1;
    termios saved{};
    termios raw{};
    std::atomic<int> active{0};
    std::atomic<int> continued{0};
    std::atomic<int> resized{0};
    // Two buffers: ordinary code fills the one not in use, then switches.
    struct Restore {
        char bytes[TerminalSignals::kMaxRestore];
        std::size_t size = 0;
    } restore[2];
    std::atomic<int> current{0};

    // Indexed by signal number.
    struct sigaction previous[kSlots] {};
    std::atomic<bool> replaced[kSlots]{};
    Kind kind[kSlots]{};
    std::terminate_handler previousTerminate = nullptr;
    bool terminateReplaced = false;
    bool altStackSet = false;
};
State g;
TerminalSignals* g_owner = nullptr;

// The alternate stack for the crash handlers of the installing thread.
constexpr std::size_t kAltStackSize = 64 * 1024;
alignas(16) char g_altStack[kAltStackSize];

// Gives the terminal back, once: async-signal-safe calls only.
bool giveBack() {
    if (g.active.exchange(0) == 0) return false;
    const State::Restore& r = g.restore[g.current.load()];
    // Nothing to do about bytes the terminal does not take: the modes are
    // given back all the same.
    (void)writeAll(g.fd, r.bytes, r.size);
    ::tcsetattr(g.fd, TCSANOW, &g.saved);
    return true;
}

struct sigaction actionFor(Kind kind);

void setDefault(int sig) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
}

void onEnding(int sig) {
    int savedErrno = errno;
    giveBack();
    // The default action, once this handler returns and unblocks the signal.
    setDefault(sig);
    ::raise(sig);
    errno = savedErrno;
}

void onCrash(int sig, siginfo_t* info, void*) {
    int savedErrno = errno;
    giveBack();
    // What was there before takes the signal from here on.
    if (inRange(sig) && g.replaced[sig].load()) {
        ::sigaction(sig, &g.previous[sig], nullptr);
        g.replaced[sig].store(false);
    } else {
        setDefault(sig);
    }
    // A fault happens again when the instruction is retried on return; a
    // signal that was sent (kill, raise, abort) must be sent again.
    if (info == nullptr || info->si_code <= 0) ::raise(sig);
    errno = savedErrno;
}

void onContinue(int) {
    int savedErrno = errno;
    if (g.active.load()) ::tcsetattr(g.fd, TCSANOW, &g.raw);
    g.continued.store(1);
    errno = savedErrno;
}

void onStop(int) {
    int savedErrno = errno;
    bool wasActive = giveBack();
    setDefault(SIGTSTP);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(SIGTSTP);  // stops here until SIGCONT
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    struct sigaction sa = actionFor(Kind::Stop);
    ::sigaction(SIGTSTP, &sa, nullptr);
    if (wasActive) g.active.store(1);
    onContinue(SIGCONT);
    errno = savedErrno;
}

void onResize(int) { g.resized.store(1); }

[[noreturn]] void onTerminate() {
    giveBack();
    if (std::terminate_handler previous = g.previousTerminate) previous();
    std::abort();
}

struct sigaction actionFor(Kind kind) {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    switch (kind) {
        case Kind::Ending: sa.sa_handler = onEnding; break;
        case Kind::Crash:
            sa.sa_sigaction = onCrash;
            sa.sa_flags |= SA_SIGINFO | SA_ONSTACK;
            break;
        case Kind::Stop: sa.sa_handler = onStop; break;
        case Kind::Continue: sa.sa_handler = onContinue; break;
        case Kind::Resize: sa.sa_handler = onResize; break;
    }
    return sa;
}

bool isOurs(const struct sigaction& now, Kind kind) {
    struct sigaction ours = actionFor(kind);
    if (kind == Kind::Crash) return (now.sa_flags & SA_SIGINFO) && now.sa_sigaction == ours.sa_sigaction;
    return !(now.sa_flags & SA_SIGINFO) && now.sa_handler == ours.sa_handler;
}

}  // namespace

bool TerminalSignals::install(int fd, const termios& saved, const termios& raw) {
    if (installed_) return true;
    if (g_owner) return false;
    g_owner = this;
    installed_ = true;
    g.fd = fd;
    g.saved = saved;
    g.raw = raw;
    g.active.store(0);
    g.continued.store(0);
    g.resized.store(0);
    g.restore[0].size = g.restore[1].size = 0;

    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t ss{};
        ss.ss_sp = g_altStack;
        ss.ss_size = kAltStackSize;
        g.altStackSet = ::sigaltstack(&ss, nullptr) == 0;
    }

    const Handling handling = handledSignals();
    for (std::size_t i = 0; i < handling.count; ++i) {
        const Handled& h = handling.list[i];
        // A number listed twice (one signal under two names) is taken once.
        if (!inRange(h.sig) || g.replaced[h.sig].load()) continue;
        struct sigaction old {};
        if (::sigaction(h.sig, nullptr, &old) != 0) continue;
        // A signal the program was told to ignore (nohup, a shell without job
        // control) stays ignored.
        if (h.kind != Kind::Continue && h.kind != Kind::Resize && !(old.sa_flags & SA_SIGINFO) &&
            old.sa_handler == SIG_IGN)
            continue;
        if (h.onlyWhenDefault && ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)) continue;
        g.previous[h.sig] = old;
        g.kind[h.sig] = h.kind;
        struct sigaction sa = actionFor(h.kind);
        if (::sigaction(h.sig, &sa, nullptr) == 0) g.replaced[h.sig].store(true);
    }
    g.previousTerminate = std::set_terminate(onTerminate);
    g.terminateReplaced = true;
    return true;
}

void TerminalSignals::uninstall() {
    if (!installed_) return;
    g.active.store(0);
    for (int sig = 1; inRange(sig); ++sig) {
        if (!g.replaced[sig].load()) continue;
        struct sigaction now {};
        if (::sigaction(sig, nullptr, &now) == 0 && isOurs(now, g.kind[sig]))
            ::sigaction(sig, &g.previous[sig], nullptr);
        g.replaced[sig].store(false);
    }
    if (g.terminateReplaced) {
        if (std::get_terminate() == onTerminate) std::set_terminate(g.previousTerminate);
        g.terminateReplaced = false;
    }
    if (g.altStackSet) {
        stack_t current{};
        if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == g_altStack && !(current.ss_flags & SS_ONSTACK)) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            ::sigaltstack(&off, nullptr);
        }
        g.altStackSet = false;
    }
    g.fd = -1;
    installed_ = false;
    g_owner = nullptr;
}

void TerminalSignals::setRestore(std::string_view bytes) {
    int next = 1 - g.current.load();
    State::Restore& r = g.restore[next];
    r.size = std::min(bytes.size(), kMaxRestore);
    std::memcpy(r.bytes, bytes.data(), r.size);
    g.current.store(next);
}

void TerminalSignals::setActive(bool active) { g.active.store(active ? 1 : 0); }

bool TerminalSignals::takeContinued() { return g.continued.exchange(0) != 0; }
bool TerminalSignals::takeResized() { return g.resized.exchange(0) != 0; }

const termios& TerminalSignals::savedModes() const { return g.saved; }
const termios& TerminalSignals::rawModes() const { return g.raw; }

}  // namespace host
