// How a Linux failure, an errno, becomes what DOS reports: a DOS error, or a
// critical error that DOS raises through interrupt 24h. host/files.h has the
// table.
#pragma once

#include <optional>

#include "pc/dos.h"

namespace host::detail {

// A device-level failure (EIO and the like: read or write fault; a medium
// gone: not ready), or none.
std::optional<pc::CriticalError> criticalFor(int err, bool writing);
// Opening, or looking up a name: `lastComponent` tells ENOENT on the name's
// last component (file not found) from one on the way (path not found).
pc::IoOutcome openFailure(int err, bool lastComponent);
// Reading, or asking the size for a seek from the end.
pc::IoOutcome readFailure(int err);
// A write to a file that wrote nothing.
pc::IoOutcome writeFailure(int err);
// A full disk or file: a write gives the count written so far, not an error.
bool isFull(int err);

}  // namespace host::detail
