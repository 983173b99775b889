#include "errno_map.h"

#include <cerrno>

namespace host::detail {

using pc::CriticalError;
using pc::DosError;
using pc::IoOutcome;

std::optional<CriticalError> criticalFor(int err, bool writing) {
    switch (err) {
        case EIO:
        case ENXIO:
        case ENODEV:
        case ESTALE:
        case EREMOTEIO:
        case EBADMSG:
        case EUCLEAN:
            return writing ? CriticalError::writeFault : CriticalError::readFault;
        case ENOMEDIUM:
        case ETIMEDOUT:
            return CriticalError::notReady;
        default:
            return std::nullopt;
    }
}

IoOutcome openFailure(int err, bool lastComponent) {
    if (const auto c = criticalFor(err, false)) return IoOutcome::criticalError(*c);
    switch (err) {
        case ENOENT:
            return IoOutcome::fail(lastComponent ? DosError::fileNotFound : DosError::pathNotFound);
        case ENOTDIR:
        case ELOOP:
        case ENAMETOOLONG:
            return IoOutcome::fail(DosError::pathNotFound);
        case EMFILE:
        case ENFILE:
            return IoOutcome::fail(DosError::tooManyOpenFiles);
        case EACCES:
        case EPERM:
        case EROFS:
        case ETXTBSY:
        case EISDIR:
            return IoOutcome::fail(DosError::accessDenied);
        case ENOMEM:
            return IoOutcome::fail(DosError::insufficientMemory);
        default:
            return IoOutcome::fail(DosError::generalFailure);
    }
}

IoOutcome readFailure(int err) {
    if (const auto c = criticalFor(err, false)) return IoOutcome::criticalError(*c);
    if (err == EBADF) return IoOutcome::fail(DosError::accessDenied);
    return IoOutcome::criticalError(CriticalError::generalFailure);
}

IoOutcome writeFailure(int err) {
    if (const auto c = criticalFor(err, true)) return IoOutcome::criticalError(*c);
    if (err == EBADF) return IoOutcome::fail(DosError::accessDenied);
    return IoOutcome::fail(DosError::writeFault);
}

bool isFull(int err) { return err == ENOSPC || err == EFBIG || err == EDQUOT; }

}  // namespace host::detail
