// The Linux terminal as the simulated PC's display, keyboard and mouse.
//
// Terminal::open() takes the controlling terminal (/dev/tty), sizes the
// machine's colour text screen to it, puts it in raw mode and becomes the
// keyboard's and the mouse driver's host. From then on the active page is
// drawn on the terminal whenever the program waits for a key, keys and mouse
// clicks typed there reach the BIOS, and the terminal is handed back as it was
// found when the program ends: normally, through DOS's exit, by exit(), or by
// SIGINT, SIGTERM, SIGHUP or SIGQUIT; Ctrl+Z suspends with the terminal
// restored and redraws on resume.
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

class Terminal : public pc::KeyboardHost, public pc::MouseHost {
public:
    // Opens the terminal at `path` (the controlling terminal unless a test
    // names another) for `machine`. On failure returns null and sets `error`
    // to one line saying why, for the program to print before it exits with
    // status 1. Only one terminal can be open at a time.
    static std::unique_ptr<Terminal> open(pc::Machine& machine, std::string& error, const char* path = "/dev/tty");

    ~Terminal() override;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Draws whatever changed on the active page since the last frame.
    void flush();
    // Draws the last frame, leaves the cursor at the start of the BIOS cursor's
    // row and restores the terminal. Safe to call more than once.
    void finish();

    // True when `fd` is this terminal (standard output not redirected, say).
    bool sharesTerminal(int fd) const;

    // The keyboard's host: flushes the frame, reads and decodes what the
    // terminal sent, and after a run of empty polls sleeps in poll() until a
    // byte arrives or a few milliseconds pass.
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
    bool start(std::string& error);
    void readInput(int timeoutMs);
    void deliver();
    void handleSignals();
    void writeAll(const std::string& bytes);
    ScreenImage snapshot() const;
    int promptRow() const;   // the BIOS cursor's row on the active page, within the screen

    pc::Machine& machine_;
    int fd_;
    int statsFd_ = -1;
    bool finished_ = false;
    bool mouseOn_ = false;
    bool hungUp_ = false;
    bool hookInstalled_ = false;
    std::function<void(uint8_t)> previousExitHook_;
    ScreenRenderer renderer_;
    InputDecoder decoder_;
    std::vector<InputEvent> events_;
    std::deque<std::pair<uint8_t, uint8_t>> queue_;
    uint64_t bytesWritten_ = 0;
    uint64_t frames_ = 0;
};

}  // namespace host
