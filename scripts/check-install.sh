#!/usr/bin/env bash
# Builds the project, installs it into a temporary prefix, and checks the
# result the way a user of the library would: the installed layout, a fresh
# CMake project that finds the package and links every imported target, the
# verbose lister example built against it and run on a fixture archive, the
# installed tarnwick, and the manual pages.
# Usage: scripts/check-install.sh [build-dir]   (default: build-install)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="${1:-build-install}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPCR_BUILD_TESTS=OFF -DPCR_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "check-install: $*" >&2; exit 1; }
for f in bin/tarnwick include/archives/archives.h include/archives/entry.h include/pc/machine.h \
         include/host/files.h lib/libarchives.a lib/libfileio.a lib/libpc.a lib/libhost_files.a \
         lib/cmake/pcroutines/pcroutinesConfig.cmake lib/cmake/pcroutines/pcroutinesConfigVersion.cmake \
         share/man/man1/tarnwick.1 share/man/man1/solvane.1; do
  # GNUInstallDirs may pick lib64 or a multiarch libdir; accept any lib* folder.
  case "$f" in
    lib/*) compgen -G "$prefix/lib*/${f#lib/}" >/dev/null || fail "not installed: $f" ;;
    *) [ -e "$prefix/$f" ] || fail "not installed: $f" ;;
  esac
done

# A fresh project: every module's imported target and the umbrella target.
mkdir -p "$tmp/consumer"
cat > "$tmp/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(consumer LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(pcroutines REQUIRED)
foreach(t pc fileio archives screen getkey altkey barmenu host_files host_terminal pcroutines)
  if(NOT TARGET pcroutines::${t})
    message(FATAL_ERROR "pcroutines::${t} is not provided")
  endif()
endforeach()
add_executable(consumer main.cpp)
target_link_libraries(consumer PRIVATE pcroutines::pcroutines pcroutines::host_files pcroutines::host_terminal)
CMAKE
cat > "$tmp/consumer/main.cpp" <<'CPP'
#include <cstdio>
#include "archives/entry.h"
#include "barmenu/barmenu.h"
#include "fileio/fileio.h"
#include "getkey/getkey.h"
#include "altkey/altkey.h"
#include "screen/screen.h"
#include "host/files.h"
#include "host/terminal.h"
int main() {
    int32_t v = -1;
    pcr::ShiftRight(v, 1);
    std::printf("%x\n", unsigned(v));
    return v == 0x7FFFFFFF ? 0 : 1;
}
CPP
cmake -S "$tmp/consumer" -B "$tmp/consumer/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/consumer/build" >/dev/null
[ "$("$tmp/consumer/build/consumer")" = 7fffffff ] || fail "consumer program gave a wrong result"

# The example, against the installed package only.
cmake -S examples/verbose-lister -B "$tmp/example" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/example" >/dev/null
fixtures="$root/tests/fixtures/details"
(cd "$fixtures" && "$tmp/example/verbose-lister" zipped.zip) | diff -u "$fixtures/expected/zipped.txt" - \
  || fail "verbose-lister output differs"

# The installed lister, and the manual pages rendered without warnings.
[ "$(cd "$fixtures" && "$prefix/bin/tarnwick" arced)" = "mixed.bin       notes.txt       tiny.dat        " ] \
  || fail "installed tarnwick output differs"
if command -v groff >/dev/null; then
  for page in tarnwick solvane; do
    warnings="$(groff -man -ww -z "$prefix/share/man/man1/$page.1" 2>&1)"
    [ -z "$warnings" ] || fail "$page.1: $warnings"
  done
fi
echo "check-install: installed package, consumer, example and manual pages all fine"
