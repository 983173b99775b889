// The backend on a pseudo-terminal: the test holds the terminal's far end,
// types into it and reads what the backend draws.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "host/terminal.h"
#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace {

// Fixture that opens a pseudo-terminal sized 100 columns by 30 rows, keeps the master end for
// itself and hands the slave's path to Terminal::open, so each test drives the backend as a real
// terminal would.
class PtyTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        winsize ws{};
        ws.ws_col = 100;
        ws.ws_row = 30;
        char name[256];
        ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, &ws), 0);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        // The slave's settings are saved before the backend opens it, so restored() can later
        // compare against the state the backend found.
        ASSERT_EQ(::tcgetattr(slave_, &original_), 0);
        std::string error;
        terminal_ = host::Terminal::open(machine_, error, name);
        ASSERT_TRUE(terminal_) << error;
    }
    void TearDown() override {
        // The terminal is released first, while both pty ends are still open, and only then are
        // the descriptors closed.
        terminal_.reset();
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }

    void type(const std::string& bytes) { ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

    // Everything the backend has written so far.
    std::string output() {
        // Collects reads until the master stays quiet for 50 ms. That drains everything pending,
        // so the next call sees only output written after this one.
        std::string all;
        char buf[4096];
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) break;
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) break;
            all.append(buf, size_t(n));
        }
        return all;
    }

    // The next keystroke through function 01h, waiting at most two seconds.
    std::optional<uint16_t> nextKey() {
        // Busy-polls check() against a two-second deadline. A missing key then fails the test
        // instead of hanging it.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < until) {
            if (auto k = machine_.keyboard().check()) {
                // check() only peeks, so read() is needed to remove the key; without it every call
                // would return the same key.
                machine_.keyboard().read();
                return k;
            }
        }
        return std::nullopt;
    }

    bool restored() {
        termios now{};
        ::tcgetattr(slave_, &now);
        // Only the four flag words are compared; control characters and speeds are not checked.
        return now.c_lflag == original_.c_lflag && now.c_iflag == original_.c_iflag &&
               now.c_oflag == original_.c_oflag && now.c_cflag == original_.c_cflag;
    }

    pc::Machine machine_;
    int master_ = -1, slave_ = -1;
    termios original_{};
    std::unique_ptr<host::Terminal> terminal_;
};

TEST_F(PtyTerminal, SizesTheScreenAndTakesRawModeKeepingSignals) {
    EXPECT_EQ(machine_.video().columns(), 100);
    EXPECT_EQ(machine_.video().rows(), 30);
    termios raw{};
    ASSERT_EQ(::tcgetattr(slave_, &raw), 0);
    EXPECT_FALSE(raw.c_lflag & ICANON);
    EXPECT_FALSE(raw.c_lflag & ECHO);
    EXPECT_TRUE(raw.c_lflag & ISIG);
    EXPECT_FALSE(raw.c_iflag & ICRNL);

    terminal_->finish();
    EXPECT_TRUE(restored());
    std::string out = output();
    EXPECT_NE(out.find("\x1b[0m\x1b[?25h"), std::string::npos) << ::testing::PrintToString(out);
    terminal_->finish();   // twice is harmless
}

TEST_F(PtyTerminal, TypedKeysReachTheBiosInOrderEvenPastAFullBuffer) {
    // An up-arrow sequence, twenty 'a', an F12 sequence and a carriage return all go in as a
    // single write.
    type("\x1b[A" + std::string(20, 'a') + "\x1b[24~\r");
    // 0x4800 is scan code 0x48 with ASCII 0, and 0x1E61 is scan 0x1E with 'a' (0x61).
    EXPECT_EQ(nextKey(), 0x4800);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(nextKey(), 0x1E61) << "key " << i;
    // F12 is kept for the enhanced functions only; function 01h goes on to Enter.
    EXPECT_EQ(nextKey(), 0x1C0D);
}

TEST_F(PtyTerminal, DrawsWhenTheProgramWaitsAndCountsClicks) {
    pc::Memory& mem = machine_.memory();
    mem.write16(pc::kColourVideoSegment, 0, 0x1F48);   // 'H' bright white on blue
    mem.write16(pc::kColourVideoSegment, 2, 0x1F69);   // 'i'
    // Drains earlier output, so the frame below holds only what the wait triggers.
    output();
    // Checking the keyboard counts as the program waiting, and that is what makes the backend
    // draw.
    EXPECT_FALSE(machine_.keyboard().check().has_value());
    std::string frame = output();
    // SGR 97 is bright white foreground and 44 is blue background, so the two cells come out as
    // one run.
    EXPECT_NE(frame.find("97;44mHi"), std::string::npos) << ::testing::PrintToString(frame.substr(0, 80));
    EXPECT_EQ(terminal_->frames(), 1u);

    // The first query of the mouse driver turns reporting on.
    EXPECT_EQ(machine_.mouse().pressInfo(0).count, 0);
    EXPECT_NE(output().find("\x1b[?1000h\x1b[?1006h"), std::string::npos);
    // SGR mouse reports: button 0 pressed and released at column 3, row 2, then button 2 pressed
    // at column 4, row 5.
    type("\x1b[<0;3;2M\x1b[<0;3;2m\x1b[<2;4;5M");
    uint16_t left = 0, right = 0;
    // Counts are summed over up to 2000 keyboard checks, because the input may arrive across
    // several checks.
    for (int i = 0; i < 2000 && (left == 0 || right == 0); ++i) {
        machine_.keyboard().check();
        left = uint16_t(left + machine_.mouse().pressInfo(0).count);
        right = uint16_t(right + machine_.mouse().pressInfo(1).count);
    }
    EXPECT_EQ(left, 1);
    EXPECT_EQ(right, 1);
    EXPECT_FALSE(machine_.keyboard().check().has_value());   // clicks are not keys

    terminal_->finish();
    EXPECT_NE(output().find("\x1b[?1006l\x1b[?1000l"), std::string::npos);
}

TEST_F(PtyTerminal, DosExitGivesTheTerminalBackWithTheCursorOnItsRow) {
    machine_.video().setCursor(0, 5, 7);
    machine_.video().setCursorShape(0x26, 0x07);   // hidden: the frame leaves it elsewhere
    output();
    // dos().exit() does not return; it throws ProgramExit carrying the code.
    try {
        machine_.dos().exit(3);
        FAIL() << "exit returned";
    } catch (const pc::ProgramExit& e) {
        EXPECT_EQ(e.code, 3);
    }
    EXPECT_TRUE(restored());
    std::string out = output();
    // The whole screen, then the cursor to the start of row 6, shown, and the colours reset.
    EXPECT_EQ(out.substr(out.size() - 14), "\x1b[6H\x1b[0m\x1b[?25h") << ::testing::PrintToString(out.substr(out.size() - 40));
}

// /dev/null opens but is not a terminal, while the nonexistent path cannot be opened at all. Each
// case gets its own one-line message.
TEST(TerminalOpen, SaysWhyWhenThereIsNoTerminal) {
    pc::Machine machine;
    std::string error;
    EXPECT_EQ(host::Terminal::open(machine, error, "/dev/null"), nullptr);
    EXPECT_NE(error.find("not a terminal"), std::string::npos) << error;
    error.clear();
    EXPECT_EQ(host::Terminal::open(machine, error, "/nonexistent/tty"), nullptr);
    EXPECT_NE(error.find("no terminal"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

// The fixture's terminal is still open, so a second open fails even on /dev/tty.
TEST_F(PtyTerminal, OnlyOneTerminalAtATime) {
    pc::Machine other;
    std::string error;
    EXPECT_EQ(host::Terminal::open(other, error, "/dev/tty"), nullptr);
    EXPECT_FALSE(error.empty());
}

}  // namespace
