// The fuzzing entry points. Each takes one input of any size, runs it through
// the real code and aborts with a message on stderr when an invariant breaks.
// The libFuzzer targets call them, and the regression test replays saved
// inputs through them in the ordinary build.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pcrfuzz {

// The input is an archive file, walked as each of the six kinds with "*.*" and
// with a pattern taken from its last bytes.
void ArchiveWalk(const uint8_t* data, size_t size);

// The input is an archive file, walked with pcr::modern::Entries under a name
// of each kind and one without an extension, with "*.*" and with a glob taken
// from its last bytes.
void ModernWalk(const uint8_t* data, size_t size);

// The input is a pattern and a name for NameMatches.
void NameMatchesInput(const uint8_t* data, size_t size);

// The input is terminal bytes, split into chunks with clock steps between them.
void TerminalInput(const uint8_t* data, size_t size);

// The input is a method, a stated size and compressed data for one decoder.
void DecodeInput(const uint8_t* data, size_t size);

// The input is a cipher, its parameters, a password and stored data for one
// decrypting source, read alone and through a decoder.
void DecryptInput(const uint8_t* data, size_t size);

// The input is an archive file, extracted into a real folder twice (the
// second time over the first's files, as its last byte says); nothing may be
// written outside the folder or left there beyond the entries extracted.
void ExtractInput(const uint8_t* data, size_t size);

// The input is a menu set-up (screen, items, bounds, attributes) and keys.
void BarMenuInput(const uint8_t* data, size_t size);

}  // namespace pcrfuzz
