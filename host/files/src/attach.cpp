#include <signal.h>

#include "host/files.h"
#include "host/process_exit.h"
#include "standard_streams.h"

namespace host {

LinuxFileSystem& attachFiles(pc::Machine& machine, std::shared_ptr<Posix> sys) {
    // A closed pipe is a failed write, not the end of the process.
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);

    pc::Dos& dos = machine.dos();
    auto& files = static_cast<LinuxFileSystem&>(dos.mount(std::make_unique<LinuxFileSystem>(sys)));
    detail::attachStandardStreams(dos, sys);
    // DOS's exit writes out standard output (as handle 1 closes), gives back
    // a terminal if one is open, and ends the process with the code.
    ProcessExit::of(machine).setEndsProcess();
    return files;
}

LinuxFileSystem& attachFiles(pc::Machine& machine) { return attachFiles(machine, Posix::system()); }

}  // namespace host
