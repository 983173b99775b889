// The backend on a pseudo-terminal: the test holds the terminal's far end,
// types into it and reads what the backend draws.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "host/terminal.h"
#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "support/machine.h"

namespace {

// TERM as a test needs it, put back afterwards.
class ScopedTerm {
public:
    explicit ScopedTerm(const char* value) {
        if (const char* old = std::getenv("TERM")) old_ = old;
        if (value)
            ::setenv("TERM", value, 1);
        else
            ::unsetenv("TERM");
    }
    ~ScopedTerm() {
        if (old_)
            ::setenv("TERM", old_->c_str(), 1);
        else
            ::unsetenv("TERM");
    }

private:
    std::optional<std::string> old_;
};

// A pseudo-terminal of 100 x 30 whose far end the test holds.
struct Pty {
    int master = -1, slave = -1;
    char name[256] = {};
    termios original{};

    Pty() {
        winsize ws{};
        ws.ws_col = 100;
        ws.ws_row = 30;
        if (::openpty(&master, &slave, name, nullptr, &ws) != 0) return;
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        ::tcgetattr(slave, &original);
    }
    ~Pty() {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }

    // Everything written to the terminal so far.
    std::string output() const {
        std::string all;
        char buf[4096];
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) break;
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            all.append(buf, size_t(n));
        }
        return all;
    }

    bool restored() const {
        termios now{};
        ::tcgetattr(slave, &now);
        return now.c_lflag == original.c_lflag && now.c_iflag == original.c_iflag &&
               now.c_oflag == original.c_oflag && now.c_cflag == original.c_cflag;
    }
};

class PtyTerminal : public support::MachineTest {
protected:
    void SetUp() override {
        ASSERT_GE(pty_.master, 0);
        master_ = pty_.master;
        slave_ = pty_.slave;
        std::string error;
        terminal_ = host::Terminal::open(m, error, {.path = pty_.name});
        ASSERT_TRUE(terminal_) << error;
    }
    void TearDown() override { terminal_.reset(); }

    void type(const std::string& bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    std::string output() { return pty_.output(); }

    // The next keystroke through function 01h, waiting at most two seconds.
    std::optional<uint16_t> nextKey() {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < until) {
            if (auto k = m.keyboard().check()) {
                m.keyboard().read();
                return k;
            }
        }
        return std::nullopt;
    }

    bool restored() { return pty_.restored(); }

    ScopedTerm term_{"xterm"};
    Pty pty_;
    int master_ = -1, slave_ = -1;
    std::unique_ptr<host::Terminal> terminal_;
};

TEST_F(PtyTerminal, SizesTheScreenAndTakesRawModeKeepingSignals) {
    EXPECT_EQ(output(), "\x1b=") << "application keypad mode, and nothing drawn before the program waits";
    EXPECT_EQ(m.video().columns(), 100);
    EXPECT_EQ(m.video().rows(), 30);
    termios raw{};
    ASSERT_EQ(::tcgetattr(slave_, &raw), 0);
    EXPECT_FALSE(raw.c_lflag & ICANON);
    EXPECT_FALSE(raw.c_lflag & ECHO);
    EXPECT_TRUE(raw.c_lflag & ISIG);
    EXPECT_FALSE(raw.c_iflag & ICRNL);

    terminal_->finish();
    EXPECT_TRUE(restored());
    std::string out = output();
    EXPECT_NE(out.find("\x1b>"), std::string::npos) << "normal keypad mode again: " << ::testing::PrintToString(out);
    EXPECT_NE(out.find("\x1b[0m\x1b[?25h"), std::string::npos) << ::testing::PrintToString(out);
    terminal_->finish();   // twice is harmless
    EXPECT_EQ(output(), "");
}

TEST_F(PtyTerminal, TypedKeysReachTheBiosInOrderEvenPastAFullBuffer) {
    type("\x1b[A" + std::string(20, 'a') + "\x1b[24~\r\x1bOM\x1bOq");
    EXPECT_EQ(nextKey(), 0x4800);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(nextKey(), 0x1E61) << "key " << i;
    // F12 is kept for the enhanced functions only; function 01h goes on to Enter.
    EXPECT_EQ(nextKey(), 0x1C0D);
    // The keypad's Enter reads as Enter through the functions the routines use, and its 1 as a 1.
    EXPECT_EQ(nextKey(), 0x1C0D);
    EXPECT_EQ(nextKey(), 0x4F31);
}

TEST_F(PtyTerminal, DrawsWhenTheProgramWaitsAndCountsClicks) {
    pc::Memory& mem = m.memory();
    mem.write16(pc::kColourVideoSegment, 0, 0x1F48);   // 'H' bright white on blue
    mem.write16(pc::kColourVideoSegment, 2, 0x1F69);   // 'i'
    output();
    EXPECT_FALSE(m.keyboard().check().has_value());
    std::string frame = output();
    EXPECT_NE(frame.find("97;44mHi"), std::string::npos) << ::testing::PrintToString(frame.substr(0, 80));
    EXPECT_EQ(terminal_->frames(), 1u);

    // The first query of the mouse driver turns reporting on.
    EXPECT_EQ(m.mouse().pressInfo(0).count, 0);
    EXPECT_NE(output().find("\x1b[?1000h\x1b[?1006h"), std::string::npos);
    type("\x1b[<0;3;2M\x1b[<0;3;2m\x1b[<2;4;5M");
    uint16_t left = 0, right = 0;
    for (int i = 0; i < 2000 && (left == 0 || right == 0); ++i) {
        m.keyboard().check();
        left = uint16_t(left + m.mouse().pressInfo(0).count);
        right = uint16_t(right + m.mouse().pressInfo(1).count);
    }
    EXPECT_EQ(left, 1);
    EXPECT_EQ(right, 1);
    EXPECT_FALSE(m.keyboard().check().has_value());   // clicks are not keys

    terminal_->finish();
    EXPECT_NE(output().find("\x1b[?1006l\x1b[?1000l"), std::string::npos);
}

// Presenting draws and nothing else: what was typed stays unread until the
// keyboard asks for input. A terminal given back is no longer the display's
// host, so a later wait draws nothing.
TEST_F(PtyTerminal, PresentingDrawsWithoutTakingInput) {
    EXPECT_EQ(m.video().host(), terminal_.get());
    m.memory().write16(pc::kColourVideoSegment, 0, 0x0741);   // 'A'
    output();
    type("b");
    ::usleep(20000);
    m.video().present();
    std::string frame = output();
    EXPECT_NE(frame.find('A'), std::string::npos) << ::testing::PrintToString(frame.substr(0, 80));
    EXPECT_EQ(terminal_->frames(), 1u);
    EXPECT_EQ(m.keyboard().buffered(), 0);
    m.video().present();   // nothing changed: no frame
    EXPECT_EQ(terminal_->frames(), 1u);
    EXPECT_EQ(nextKey(), 0x3062);

    terminal_->finish();
    EXPECT_EQ(m.video().host(), nullptr);
    EXPECT_EQ(m.keyboard().host(), nullptr);
    output();
    m.memory().write16(pc::kColourVideoSegment, 0, 0x0742);
    EXPECT_FALSE(m.keyboard().check());
    EXPECT_EQ(output(), "");
}

TEST_F(PtyTerminal, DosExitGivesTheTerminalBackWithTheCursorOnItsRow) {
    m.video().setCursor(0, 5, 7);
    m.video().setCursorShape(0x26, 0x07);   // hidden: the frame leaves it elsewhere
    output();
    try {
        m.dos().exit(3);
        FAIL() << "exit returned";
    } catch (const pc::ProgramExit& e) {
        EXPECT_EQ(e.code, 3);
    }
    EXPECT_TRUE(restored());
    std::string out = output();
    // The whole screen, then the cursor to the start of row 6, shown, and the colours reset.
    EXPECT_EQ(out.substr(out.size() - 14), "\x1b[6H\x1b[0m\x1b[?25h")
        << ::testing::PrintToString(out.substr(out.size() - 40));
}

using TerminalOpen = support::MachineTest;

TEST_F(TerminalOpen, SaysWhyWhenThereIsNoTerminal) {
    ScopedTerm term("xterm");
    std::string error;
    EXPECT_EQ(host::Terminal::open(m, error, {.path = "/dev/null"}), nullptr);
    EXPECT_NE(error.find("not a terminal"), std::string::npos) << error;
    error.clear();
    EXPECT_EQ(host::Terminal::open(m, error, {.path = "/nonexistent/tty"}), nullptr);
    EXPECT_NE(error.find("no terminal"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

// A terminal that cannot be drawn on as the program needs is refused before
// anything is written to it or its modes change.
TEST_F(TerminalOpen, RefusesDumbTerminalsAndTooSmallOnesUntouched) {
    struct Case {
        const char* term;
        int minColumns, minRows;
        const char* error;   // null: opens
    } cases[] = {
        {nullptr, 0, 0, "TERM is not set; needs a terminal with cursor and colour sequences"},
        {"", 0, 0, "TERM is not set; needs a terminal with cursor and colour sequences"},
        {"dumb", 0, 0, "TERM is dumb; needs a terminal with cursor and colour sequences"},
        {"dumb", 120, 40, "TERM is dumb; needs a terminal with cursor and colour sequences"},
        {"xterm", 101, 25, "terminal is 100 \xc3\x97 30; needs at least 101 \xc3\x97 25"},
        {"xterm", 80, 31, "terminal is 100 \xc3\x97 30; needs at least 80 \xc3\x97 31"},
        {"xterm", 100, 30, nullptr},
        {"linux", 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("TERM=") + (c.term ? c.term : "(unset)") + " needing " + std::to_string(c.minColumns) +
                     "x" + std::to_string(c.minRows));
        ScopedTerm term(c.term);
        Pty pty;
        ASSERT_GE(pty.master, 0);
        support::InstalledMachine fresh;
        pc::Machine& machine = fresh.m;
        std::string error;
        auto t =
            host::Terminal::open(machine, error, {.path = pty.name, .minColumns = c.minColumns, .minRows = c.minRows});
        if (!c.error) {
            EXPECT_TRUE(t) << error;
            continue;
        }
        EXPECT_FALSE(t);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(pty.output(), "");
        EXPECT_TRUE(pty.restored());
        // Refused, it holds nothing: the next open succeeds.
        ScopedTerm good("xterm");
        EXPECT_TRUE(host::Terminal::open(machine, error, {.path = pty.name}));
    }
}

TEST_F(PtyTerminal, OnlyOneTerminalAtATime) {
    support::InstalledMachine other;
    std::string error;
    EXPECT_EQ(host::Terminal::open(other.m, error), nullptr);
    EXPECT_FALSE(error.empty());
}

}  // namespace
