// Giving the terminal back when a program dies: each case runs in a child
// process on a pseudo-terminal, and the parent checks how the child ended,
// what reached the terminal and the terminal's modes afterwards.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/terminal.h"
#include "pc/bios.h"
#include "pc/machine.h"
#include "support/machine.h"
#include "terminal_signals.h"

using host::TerminalSignals;

namespace {

constexpr char kRestore[] = "<restored>";

void writeTo(int fd, const char* s) {
    ssize_t ignored = ::write(fd, s, std::strlen(s));
    (void)ignored;
}

struct Outcome {
    int status = 0;
    std::string output;     // what the child wrote to the terminal
    bool modesBack = false; // the terminal has the modes it had before the child took it
};

// Runs `body` in a child on a fresh pseudo-terminal (its descriptor passed
// in), after putting the terminal in raw mode unless told not to.
Outcome runChild(const std::function<void(int fd, const termios& saved, const termios& raw)>& body,
                 bool takeRaw = true) {
    Outcome o;
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty";
        return o;
    }
    termios saved{};
    ::tcgetattr(slave, &saved);
    termios raw = saved;
    ::cfmakeraw(&raw);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(master);
        ::dup2(slave, STDERR_FILENO);   // whatever the program reports goes to the terminal too
        // Every signal as a program starts with it, not as a sanitizer or the
        // test runner left it: the default action, not blocked.
        for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        if (takeRaw) ::tcsetattr(slave, TCSANOW, &raw);
        body(slave, saved, raw);
        ::_exit(99);   // the body was to end the process
    }
    ::waitpid(pid, &o.status, 0);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    char buf[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) break;
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        o.output.append(buf, size_t(n));
    }
    termios now{};
    ::tcgetattr(slave, &now);
    o.modesBack = now.c_lflag == saved.c_lflag && now.c_iflag == saved.c_iflag && now.c_oflag == saved.c_oflag;
    ::close(master);
    ::close(slave);
    return o;
}

int count(const std::string& s, const std::string& what) {
    int n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

// A real access fault, not a signal sent: a write to a page that allows none.
void fault() {
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
}

int recurse(volatile char* previous, int depth) {
    volatile char frame[4096];
    frame[0] = char(depth);
    if (previous == nullptr) return 0;   // never: keeps the recursion honest
    return recurse(frame, depth + 1) + frame[0];
}

void throwSomething() { throw std::runtime_error("not caught"); }

// What a signal's default action does, found by trying it in a child that
// has the default action and the signal unblocked.
enum class DefaultAction { Ends, Other, NotCatchable };
DefaultAction defaultActionOf(int sig) {
    pid_t pid = ::fork();
    if (pid == 0) {
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        sigemptyset(&sa.sa_mask);
        // SIGKILL, SIGSTOP and the C library's own real-time signals.
        if (::sigaction(sig, &sa, nullptr) != 0) ::_exit(3);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
        rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::raise(sig);
        ::_exit(0);   // ignored, or resumed after a stop
    }
    int status = 0;
    ::waitpid(pid, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return DefaultAction::Other;
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == sig) return DefaultAction::Ends;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return DefaultAction::NotCatchable;
    return DefaultAction::Other;
}

void installAndActivate(TerminalSignals& s, int fd, const termios& saved, const termios& raw) {
    if (!s.install(fd, saved, raw)) ::_exit(98);
    s.setRestore(kRestore);
    s.setActive(true);
}

TEST(TerminalSignals, CrashesAndEndingSignalsGiveTheTerminalBackThenEndByTheSignal) {
    struct Case {
        const char* what;
        int signal;
        std::function<void()> crash;
    } cases[] = {
        {"abort()", SIGABRT, [] { std::abort(); }},
        {"an access fault", SIGSEGV, fault},
        {"a stack overflow", SIGSEGV, [] {
             volatile char start = 0;
             recurse(&start, 0);
         }},
        {"std::terminate()", SIGABRT, [] { std::terminate(); }},
        {"an exception leaving a noexcept function", SIGABRT, []() noexcept { throwSomething(); }},
        {"SIGBUS sent", SIGBUS, [] { ::raise(SIGBUS); }},
        {"SIGFPE sent", SIGFPE, [] { ::kill(::getpid(), SIGFPE); }},
        {"SIGILL sent", SIGILL, [] { ::raise(SIGILL); }},
        {"SIGSEGV sent", SIGSEGV, [] { ::raise(SIGSEGV); }},
        {"SIGTERM", SIGTERM, [] { ::raise(SIGTERM); }},
        {"SIGINT", SIGINT, [] { ::raise(SIGINT); }},
        {"SIGHUP", SIGHUP, [] { ::raise(SIGHUP); }},
        {"SIGQUIT", SIGQUIT, [] { ::raise(SIGQUIT); }},
        {"SIGUSR1", SIGUSR1, [] { ::raise(SIGUSR1); }},
        {"SIGUSR2", SIGUSR2, [] { ::kill(::getpid(), SIGUSR2); }},
        {"SIGALRM from alarm()", SIGALRM, [] {
             ::alarm(1);
             for (;;) ::pause();
         }},
        {"SIGVTALRM", SIGVTALRM, [] { ::raise(SIGVTALRM); }},
        {"SIGPROF", SIGPROF, [] { ::raise(SIGPROF); }},
        {"SIGXCPU", SIGXCPU, [] { ::raise(SIGXCPU); }},
        {"SIGXFSZ", SIGXFSZ, [] { ::raise(SIGXFSZ); }},
        {"SIGSYS", SIGSYS, [] { ::raise(SIGSYS); }},
        {"SIGTRAP", SIGTRAP, [] { ::raise(SIGTRAP); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = runChild([&](int fd, const termios& saved, const termios& raw) {
            TerminalSignals s;
            installAndActivate(s, fd, saved, raw);
            c.crash();
        });
        ASSERT_TRUE(WIFSIGNALED(o.status)) << "status " << o.status << ", output " << o.output;
        EXPECT_EQ(WTERMSIG(o.status), c.signal);
        EXPECT_EQ(o.output.rfind(kRestore, 0), 0u) << "the terminal given back before anything else: " << o.output;
        EXPECT_EQ(count(o.output, kRestore), 1) << o.output;
        EXPECT_TRUE(o.modesBack);
    }
}

// Not only the signals a program usually meets: every one that would end the
// program (found by trying each number in a child) gives the terminal back
// first, SIGPWR, SIGSTKFLT, SIGIO and the real-time signals included, then
// ends the program by that signal.
TEST(TerminalSignals, EverySignalThatWouldEndTheProgramGivesTheTerminalBackFirst) {
    std::vector<int> ending;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (defaultActionOf(sig) != DefaultAction::Ends) continue;
        ending.push_back(sig);
        SCOPED_TRACE(std::to_string(sig) + " " + ::strsignal(sig));
        Outcome o = runChild([sig](int fd, const termios& saved, const termios& raw) {
            TerminalSignals s;
            installAndActivate(s, fd, saved, raw);
            ::raise(sig);
        });
        ASSERT_TRUE(WIFSIGNALED(o.status)) << "status " << o.status << ", output " << o.output;
        EXPECT_EQ(WTERMSIG(o.status), sig);
        EXPECT_EQ(o.output, kRestore);
        EXPECT_TRUE(o.modesBack);
    }
    // The trial found what it had to: these end a program on Linux.
    for (int sig : {SIGINT, SIGSEGV, SIGPIPE, SIGIO, SIGPWR, SIGSTKFLT, SIGRTMIN, SIGRTMIN + 1, SIGRTMAX})
        EXPECT_NE(std::find(ending.begin(), ending.end(), sig), ending.end()) << "signal " << sig;
}

TEST(TerminalSignals, WhatHandledACrashBeforeRunsAfterTheTerminalIsBack) {
    static int fd;   // for the handlers below
    // A crash reporter's signal handler, and a terminate handler of the program's.
    Outcome segv = runChild([](int f, const termios& saved, const termios& raw) {
        fd = f;
        ::signal(SIGSEGV, [](int) {
            writeTo(fd, "<reporter>");
            ::_exit(42);
        });
        TerminalSignals s;
        installAndActivate(s, f, saved, raw);
        fault();
    });
    ASSERT_TRUE(WIFEXITED(segv.status)) << segv.status;
    EXPECT_EQ(WEXITSTATUS(segv.status), 42);
    EXPECT_EQ(segv.output, std::string(kRestore) + "<reporter>");
    EXPECT_TRUE(segv.modesBack);

    Outcome terminate = runChild([](int f, const termios& saved, const termios& raw) {
        fd = f;
        std::set_terminate([] {
            writeTo(fd, "<terminate>");
            ::_exit(43);
        });
        TerminalSignals s;
        installAndActivate(s, f, saved, raw);
        std::terminate();
    });
    ASSERT_TRUE(WIFEXITED(terminate.status)) << terminate.status;
    EXPECT_EQ(WEXITSTATUS(terminate.status), 43);
    EXPECT_EQ(terminate.output, std::string(kRestore) + "<terminate>");
}

// A signal that ends a program only by default is left to a handler the
// program set up before: a timer's SIGALRM, a profiler's SIGPROF.
TEST(TerminalSignals, AHandlerSetUpBeforeKeepsATimerOrUserSignal) {
    static int fd;
    for (int sig : {SIGALRM, SIGUSR1, SIGPROF, SIGIO, SIGPWR, SIGRTMIN, SIGRTMAX}) {
        SCOPED_TRACE(sig);
        Outcome o = runChild([sig](int f, const termios& saved, const termios& raw) {
            fd = f;
            ::signal(sig, [](int) {
                writeTo(fd, "<program's handler>");
                ::_exit(44);
            });
            TerminalSignals s;
            installAndActivate(s, f, saved, raw);
            ::raise(sig);
        });
        ASSERT_TRUE(WIFEXITED(o.status)) << o.status;
        EXPECT_EQ(WEXITSTATUS(o.status), 44);
        EXPECT_EQ(o.output, "<program's handler>");
    }
}

TEST(TerminalSignals, NothingIsWrittenWhenTheTerminalIsNotInUse) {
    Outcome o = runChild([](int fd, const termios& saved, const termios& raw) {
        TerminalSignals s;
        installAndActivate(s, fd, saved, raw);
        s.setActive(false);
        std::abort();
    });
    ASSERT_TRUE(WIFSIGNALED(o.status));
    EXPECT_EQ(WTERMSIG(o.status), SIGABRT);
    EXPECT_EQ(o.output, "");
}

bool sameAction(const struct sigaction& a, const struct sigaction& b) {
    if ((a.sa_flags & SA_SIGINFO) != (b.sa_flags & SA_SIGINFO)) return false;
    return (a.sa_flags & SA_SIGINFO) ? a.sa_sigaction == b.sa_sigaction : a.sa_handler == b.sa_handler;
}

void programsHandler(int) {}
void laterHandler(int) {}
void programsTerminate() { std::abort(); }

// uninstall() puts back the dispositions, terminate handler and alternate
// stack it replaced, and leaves alone what the program changed in between.
TEST(TerminalSignals, UninstallPutsBackOnlyWhatItReplaced) {
    struct sigaction before[NSIG] {};
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, nullptr, &before[sig]);
    std::terminate_handler terminateBefore = std::set_terminate(programsTerminate);
    ::signal(SIGTERM, programsHandler);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGRTMIN, SIG_IGN);
    stack_t stackBefore{};
    ::sigaltstack(nullptr, &stackBefore);

    struct sigaction term {}, hup {}, segv {};
    {
        TerminalSignals s;
        termios modes{};
        ASSERT_TRUE(s.install(-1, modes, modes));
        TerminalSignals other;
        EXPECT_FALSE(other.install(-1, modes, modes)) << "one set of handlers per process";

        ::sigaction(SIGTERM, nullptr, &term);
        EXPECT_NE(term.sa_handler, programsHandler) << "SIGTERM taken over";
        ::sigaction(SIGHUP, nullptr, &hup);
        EXPECT_EQ(hup.sa_handler, SIG_IGN) << "an ignored signal stays ignored";
        struct sigaction rt {}, rtLast {};
        ::sigaction(SIGRTMIN, nullptr, &rt);
        EXPECT_EQ(rt.sa_handler, SIG_IGN) << "an ignored real-time signal stays ignored";
        ::sigaction(SIGRTMAX, nullptr, &rtLast);
        EXPECT_FALSE(sameAction(rtLast, before[SIGRTMAX])) << "SIGRTMAX taken over";
        EXPECT_NE(std::get_terminate(), programsTerminate);
        stack_t alt{};
        ::sigaltstack(nullptr, &alt);
        EXPECT_FALSE(alt.ss_flags & SS_DISABLE) << "an alternate stack for the crash handlers";

        ::signal(SIGINT, laterHandler);   // the program takes SIGINT over while installed
        s.uninstall();
        s.uninstall();   // twice is harmless
    }
    ::sigaction(SIGTERM, nullptr, &term);
    EXPECT_EQ(term.sa_handler, programsHandler);
    ::sigaction(SIGHUP, nullptr, &hup);
    EXPECT_EQ(hup.sa_handler, SIG_IGN);
    struct sigaction intr {};
    ::sigaction(SIGINT, nullptr, &intr);
    EXPECT_EQ(intr.sa_handler, laterHandler) << "what the program installed later stays";
    ::sigaction(SIGSEGV, nullptr, &segv);
    EXPECT_TRUE(sameAction(segv, before[SIGSEGV]));
    struct sigaction rt {};
    ::sigaction(SIGRTMIN, nullptr, &rt);
    EXPECT_EQ(rt.sa_handler, SIG_IGN);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP || sig == SIGRTMIN) continue;
        struct sigaction now {};
        ::sigaction(sig, nullptr, &now);
        EXPECT_TRUE(sameAction(now, before[sig])) << "signal " << sig;
    }
    EXPECT_EQ(std::get_terminate(), programsTerminate);
    stack_t stackAfter{};
    ::sigaltstack(nullptr, &stackAfter);
    EXPECT_EQ(stackAfter.ss_flags & SS_DISABLE, stackBefore.ss_flags & SS_DISABLE);
    EXPECT_EQ(stackAfter.ss_sp, stackBefore.ss_sp);

    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &before[sig], nullptr);
    std::set_terminate(terminateBefore);
}

// The whole backend: a program that has drawn, turned mouse reporting on and
// then aborts leaves the terminal as the shell needs it, the cursor at the
// start of the BIOS cursor's row.
TEST(TerminalSignals, TerminalGivenBackWhenTheProgramAborts) {
    Outcome o = runChild([](int fd, const termios&, const termios&) {
        // The child's terminal is taken through its name, as a program takes /dev/tty.
        ::setenv("TERM", "xterm", 1);
        char name[256];
        if (::ttyname_r(fd, name, sizeof name) != 0) ::_exit(97);
        support::InstalledMachine installed;
        pc::Machine& machine = installed.m;
        std::string error;
        auto terminal = host::Terminal::open(machine, error, {.path = name});
        if (!terminal) ::_exit(96);
        machine.memory().write16(pc::kColourVideoSegment, 0, 0x4F41);   // 'A' bright white on red
        machine.video().setCursor(0, 7, 3);
        terminal->flush();
        machine.mouse().pressInfo(0);   // the first query turns reporting on
        std::abort();
    }, false);
    ASSERT_TRUE(WIFSIGNALED(o.status)) << o.status;
    EXPECT_EQ(WTERMSIG(o.status), SIGABRT);
    EXPECT_TRUE(o.modesBack);
    EXPECT_EQ(o.output.rfind("\x1b=", 0), 0u) << "keypad mode while it ran";
    const std::string giveBack = "\x1b[?1006l\x1b[?1000l\x1b>\x1b[8H\x1b[0m\x1b[?25h";
    ASSERT_GE(o.output.size(), giveBack.size());
    EXPECT_EQ(o.output.substr(o.output.size() - giveBack.size()), giveBack) << ::testing::PrintToString(o.output);
}

}  // namespace
