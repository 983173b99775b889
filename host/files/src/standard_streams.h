// DOS handles 0, 1 and 2 over the process's standard input, output and error,
// standard output buffered.
#pragma once

#include <memory>

#include "host/files.h"
#include "pc/dos.h"

namespace host::detail {

// Puts the process's standard streams behind handles 0, 1 and 2 of `dos`, and
// makes their output buffer the one flushStandardOutput() writes out.
void attachStandardStreams(pc::Dos& dos, std::shared_ptr<Posix> sys);

}  // namespace host::detail
