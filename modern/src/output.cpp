#include "modern/output.h"

#include <algorithm>
#include <span>

#include "data_file.h"
#include "modern/errors.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace pcr::modern {

std::size_t write(uint16_t handle, std::string_view bytes, std::error_code& ec) {
    ec.clear();
    const std::lock_guard lock(machineLock());
    pc::Dos& dos = pc::machine().dos();
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t piece = std::min(bytes.size() - done, pc::Dos::kMaxTransfer);
        const pc::DosOutcome r = dos.write(handle, std::span<const uint8_t>(data + done, piece));
        if (r.failed()) {
            ec = routineError(int(r.error));
            break;
        }
        done += r.value;
        if (r.value < piece) break;
    }
    return done;
}

}  // namespace pcr::modern
