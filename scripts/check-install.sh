#!/usr/bin/env bash
# Builds the project, installs it into a temporary prefix, and checks the
# result the way a user of the library would: every program, manual page,
# public header, library and imported target the package promises; a fresh
# CMake project with nothing but find_package(pcroutines) and
# target_link_libraries(... pcroutines::pcroutines) that includes every public
# header, builds and runs; each imported target alone enough for its own
# headers; the three examples built against the installed package and run; the
# installed programs; the manual pages; an application built with pkg-config
# and plain g++; and the project taken into another one with add_subdirectory,
# beside a target of that project's own named "screen", under that project's
# strict warnings (-Wsign-conversion -Wpedantic -Werror).
# The build installed is configured as on a machine without GoogleTest and
# Google Benchmark: the tests and that benchmark are left out with a note, and
# the rest builds and installs.
# Usage: scripts/check-install.sh [build-dir]   (default: build-install)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="${1:-build-install}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"

fail() { echo "check-install: $*" >&2; exit 1; }

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$tmp/configure.log" 2>&1 \
  || { cat "$tmp/configure.log" >&2; fail "the project does not configure without GoogleTest and Google Benchmark"; }
grep -q 'GoogleTest.* not found, so the tests are not built' "$tmp/configure.log" \
  || fail "no note that the tests are left out without GoogleTest"
cmake --build "$build" -j"$(nproc)"
cmake --install "$build" --prefix "$prefix" >/dev/null

# What the package promises.
programs=(tarnwick solvane pcls)
pages=(tarnwick.1 solvane.1 pcls.1)
modules=(pc fileio archives decoders screen getkey altkey barmenu modern host_files host_terminal host_process)
targets=("${modules[@]}" pcroutines)

for p in "${programs[@]}"; do [ -x "$prefix/bin/$p" ] || fail "program not installed: bin/$p"; done
for page in "${pages[@]}"; do [ -f "$prefix/share/man/man1/$page" ] || fail "manual page not installed: $page"; done
libdir="$(dirname "$(compgen -G "$prefix/lib*/cmake/pcroutines/pcroutinesConfig.cmake" | head -n 1)")" \
  || fail "no package config installed"
for f in pcroutinesConfig.cmake pcroutinesConfigVersion.cmake; do
  [ -f "$libdir/$f" ] || fail "not installed: $f"
done
# GNUInstallDirs may pick lib64 or a multiarch libdir; accept any lib* folder.
for m in "${modules[@]}"; do
  compgen -G "$prefix/lib*/libpcroutines_$m.a" >/dev/null || fail "library not installed: libpcroutines_$m.a"
done
# Every public header of the source tree (the include/ folders of the modules
# and host backends), and nothing else, under include/pcroutines/.
(cd "$root" && find . -path ./build\* -prune -o -path '*/include/*' -name '*.h' -print \
  | sed 's|.*/include/||' | sort) > "$tmp/headers.want"
(cd "$prefix/include" && find . -name '*.h' | sed 's|^\./||' | sort) > "$tmp/headers.all"
sed -n 's|^pcroutines/||p' "$tmp/headers.all" > "$tmp/headers.got"
cmp -s "$tmp/headers.all" <(sed 's|^|pcroutines/|' "$tmp/headers.got") || fail "headers installed outside include/pcroutines/"
diff -u "$tmp/headers.want" "$tmp/headers.got" >&2 || fail "installed headers differ from the public headers"

# A fresh project that sets nothing itself (no C++ standard): the umbrella
# target brings everything, and a program including every public header
# builds and runs.
mkdir -p "$tmp/consumer"
{
  echo 'cmake_minimum_required(VERSION 3.20)'
  echo 'project(consumer LANGUAGES CXX)'
  echo 'find_package(pcroutines REQUIRED)'
  echo "foreach(t ${targets[*]})"
  echo '  if(NOT TARGET pcroutines::${t})'
  echo '    message(FATAL_ERROR "pcroutines::${t} is not provided")'
  echo '  endif()'
  echo 'endforeach()'
  echo 'add_executable(consumer main.cpp)'
  echo 'target_link_libraries(consumer PRIVATE pcroutines::pcroutines)'
} > "$tmp/consumer/CMakeLists.txt"
{
  sed 's|.*|#include "&"|' "$tmp/headers.got"
  cat <<'CPP'
#include <cstdio>
int main() {
    // Something of each layer, so that every library is linked.
    pc::Machine machine;
    pc::MachineScope scope(machine);
    int32_t v = -1;
    pcr::ShiftRight(v, 1);
    int16_t attr = 0;
    pcr::ColorAttr(15, 1, attr);
    std::string letter;
    pcr::AltKey(0, 20, letter);
    const std::string message = pcr::modern::routineError(2).message();
    auto* open = &host::Terminal::open;
    host::flushStandardOutput();
    std::printf("%x %x %s %s\n", unsigned(v), unsigned(attr), letter.c_str(), message.c_str());
    return open != nullptr ? 0 : 1;
}
CPP
} > "$tmp/consumer/main.cpp"
cmake -S "$tmp/consumer" -B "$tmp/consumer/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/consumer/build" >/dev/null || fail "the consumer of pcroutines::pcroutines does not build"
[ "$("$tmp/consumer/build/consumer")" = "7fffffff 1f T file not found" ] || fail "consumer program gave a wrong result"

# Each imported target alone: a program linking only it includes its headers
# and calls into it.
declare -A headers=(
  [pc]="pc/machine.h pc/dos.h pc/dos_codes.h pc/bios.h pc/memfs.h pc/console.h pc/cp437.h" [fileio]="fileio/fileio.h"
  [archives]="archives/archives.h archives/entry.h archives/entry_facts.h archives/walker.h"
  [decoders]="decoders/decoder.h decoders/crc.h" [screen]="screen/screen.h" [getkey]="getkey/getkey.h"
  [altkey]="altkey/altkey.h" [barmenu]="barmenu/barmenu.h"
  [modern]="modern/entries.h modern/errors.h modern/glob.h modern/menu.h modern/output.h"
  [host_files]="host/files.h" [host_terminal]="host/terminal.h host/terminal_input.h host/terminal_screen.h"
  [host_process]="host/process_exit.h host/write_all.h")
declare -A calls=(
  [pc]='pc::Machine m; pc::MemoryFileSystem fs; return m.dos().getVersion() == 0;'
  [fileio]='return pcr::FileExists("") != 0;'
  [archives]='int16_t e = 0; pcr::NextEntry(e); return 0;'
  [decoders]='uint8_t b = 1; return pcr::decode::crc16(0, &b, 1) == 0;'
  [screen]='int16_t a = 0; pcr::ColorAttr(1, 2, a); return a == 0;'
  [getkey]='int16_t a = 0, s = 0; pcr::KeyPoll(a, s); return 0;'
  [altkey]='std::string l; pcr::AltKey(0, 30, l); return l != "A";'
  [barmenu]='std::vector<std::string> v; int16_t r = 1; pcr::BarMenu({1, v}, r, 0, 0, 7, 112, ""); return r;'
  [modern]='std::vector<std::string> v; return pcr::modern::barMenu(v).has_value();'
  [host_files]='pc::Machine m; host::attachFiles(m); return 0;'
  [host_terminal]='pc::Machine m; std::string why; host::TerminalOptions o; o.path = "/nonexistent"; return host::Terminal::open(m, why, o) != nullptr;'
  [host_process]='pc::Machine m; host::ProcessExit::of(m); return host::writeAll(1, "", 0).error;')
mkdir -p "$tmp/each"
{
  echo 'cmake_minimum_required(VERSION 3.20)'
  echo 'project(each LANGUAGES CXX)'
  echo 'find_package(pcroutines REQUIRED)'
  for m in "${modules[@]}"; do
    echo "add_executable(use_$m use_$m.cpp)"
    echo "target_link_libraries(use_$m PRIVATE pcroutines::$m)"
  done
} > "$tmp/each/CMakeLists.txt"
for m in "${modules[@]}"; do
  {
    for h in ${headers[$m]}; do echo "#include \"$h\""; done
    echo '#include <string>'
    echo '#include <vector>'
    echo "int main() { ${calls[$m]} }"
  } > "$tmp/each/use_$m.cpp"
done
cmake -S "$tmp/each" -B "$tmp/each/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/each/build" -j"$(nproc)" >/dev/null || fail "an imported target alone does not build its own use"

# The examples, against the installed package only.
cmake -S examples/verbose-lister -B "$tmp/example" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/example" >/dev/null
fixtures="$root/tests/fixtures/made"
(cd "$fixtures" && "$tmp/example/verbose-lister" zipped.zip) | diff -u "$fixtures/zipped.zip.details.txt" - \
  || fail "verbose-lister output differs"
cmake -S examples/entry-test -B "$tmp/entry-test" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/entry-test" >/dev/null
for mode in "" -m; do
  # shellcheck disable=SC2086
  [ "$(cd "$fixtures" && "$tmp/entry-test/entry-test" $mode zipped.zip)" = "$(printf '%s\n' \
      'notes.txt: ok, 591 bytes' 'tiny.dat: ok, 5 bytes' 'mixed.bin: ok, 200 bytes' \
      'a-rather-long-file-name.txt: ok, 48 bytes')" ] || fail "entry-test $mode output differs"
done
cmake -S examples/archive-menu -B "$tmp/archive-menu" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/archive-menu" >/dev/null
if command -v tmux >/dev/null && command -v python3 >/dev/null; then
  python3 tests/examples/archive_menu_tmux.py "$tmp/archive-menu/archive-menu" "$fixtures/zipped.zip" >/dev/null \
    || fail "archive-menu, built against the package, does not pick in tmux"
else
  echo "check-install: no tmux or python3; archive-menu built but not run" >&2
fi

# The installed programs: the lister lists, and the menu demo, started with no
# terminal at all, says why in one line on standard error and exits 1.
[ "$(cd "$fixtures" && "$prefix/bin/tarnwick" arced)" = "mixed.bin       notes.txt       tiny.dat        " ] \
  || fail "installed tarnwick output differs"
[ "$(cd "$fixtures" && "$prefix/bin/pcls" arced.arc)" = "$(printf 'mixed.bin\nnotes.txt\ntiny.dat')" ] \
  || fail "installed pcls output differs"
status=0
setsid -w "$prefix/bin/solvane" </dev/null >"$tmp/solvane.out" 2>"$tmp/solvane.err" || status=$?
[ "$status" = 1 ] && [ ! -s "$tmp/solvane.out" ] && grep -q '^solvane: ' "$tmp/solvane.err" \
  || fail "installed solvane without a terminal: status $status, $(cat "$tmp/solvane.err")"

# Without CMake: pcroutines.pc gives the include folder, C++20 and the
# libraries in link order, so plain g++ builds the verbose lister example.
pcfile="$(compgen -G "$prefix/lib*/pkgconfig/pcroutines.pc" | head -n 1)" || fail "pcroutines.pc not installed"
pkgdir="$(dirname "$pcfile")"
[ "$(PKG_CONFIG_PATH="$pkgdir" pkg-config --modversion pcroutines)" = "$(sed -n 's/^project(pcroutines VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" ] \
  || fail "pcroutines.pc gives the wrong version"
# shellcheck disable=SC2046
g++ -o "$tmp/pc-lister" examples/verbose-lister/main.cpp $(PKG_CONFIG_PATH="$pkgdir" pkg-config --cflags --libs pcroutines) \
  || fail "the verbose lister does not build with pkg-config and g++"
(cd "$fixtures" && "$tmp/pc-lister" zipped.zip) | diff -u "$fixtures/zipped.zip.details.txt" - \
  || fail "verbose-lister built with pkg-config: output differs"
# The archive tester reads entries' data: the archive routines' use of the
# decoders must be resolved in that link order too.
# shellcheck disable=SC2046
g++ -o "$tmp/pc-tester" examples/entry-test/main.cpp $(PKG_CONFIG_PATH="$pkgdir" pkg-config --cflags --libs pcroutines) \
  || fail "the archive tester does not build with pkg-config and g++"
(cd "$fixtures" && "$tmp/pc-tester" zipped.zip >/dev/null) || fail "the archive tester built with pkg-config fails"

# Taken in with add_subdirectory by a project that has a target named "screen"
# of its own, sets no build type and compiles everything (the libraries' sources
# and, in its own file, every public header) with -Wsign-conversion -Wpedantic
# -Werror: only the libraries are built (no tests, benchmarks or programs, so
# neither GoogleTest nor Google Benchmark is asked for), without a warning, the
# parent's build type stays unset, and the parent's install brings none of the
# project's files.
mkdir -p "$tmp/parent"
cat > "$tmp/parent/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.21)
project(parent LANGUAGES CXX)
add_library(screen STATIC screen.cpp)
add_subdirectory("$root" pcroutines)
foreach(t modern_test archives_test screen_bench tarnwick solvane pcls)
  if(TARGET \${t})
    message(FATAL_ERROR "the subproject defines \${t}")
  endif()
endforeach()
if(CMAKE_BUILD_TYPE)
  message(FATAL_ERROR "the subproject set CMAKE_BUILD_TYPE to \${CMAKE_BUILD_TYPE}")
endif()
add_executable(parent main.cpp headers.cpp)
target_link_libraries(parent PRIVATE screen pcroutines::modern pcroutines::host_files pcroutines::pcroutines)
install(TARGETS parent)
CMAKE
echo 'int parentScreen() { return 42; }' > "$tmp/parent/screen.cpp"
sed 's|.*|#include "&"|' "$tmp/headers.got" > "$tmp/parent/headers.cpp"
cat > "$tmp/parent/main.cpp" <<'CPP'
#include <cstdio>
#include "host/files.h"
#include "modern/entries.h"
#include "pc/machine.h"
int parentScreen();
int main(int, char** argv) {
    pc::Machine machine;
    pc::install(&machine);
    host::attachFiles(machine);
    int count = 0;
    pcr::modern::Entries entries(argv[1]);
    for (const pcr::modern::Entry& e : entries) count += !e.name.empty();
    std::printf("%d %d\n", parentScreen(), count);
    return entries.error() ? 1 : 0;
}
CPP
cmake -S "$tmp/parent" -B "$tmp/parent/build" -DPCR_SANITIZE=OFF \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wsign-conversion -Wpedantic -Werror" >"$tmp/parent.log" 2>&1 \
  || { cat "$tmp/parent.log" >&2; fail "a parent project with its own target screen does not configure"; }
cmake --build "$tmp/parent/build" -j"$(nproc)" >"$tmp/parent-build.log" 2>&1 \
  || { grep -E 'error|warning' "$tmp/parent-build.log" >&2; fail "a parent project with its own target screen and strict warnings does not build"; }
[ "$("$tmp/parent/build/parent" "$fixtures/zipped.zip")" = "42 4" ] || fail "the parent project's program gave a wrong result"
cmake --install "$tmp/parent/build" --prefix "$tmp/parent-prefix" >/dev/null
[ "$(cd "$tmp/parent-prefix" && find . -type f | sort)" = "./bin/parent" ] \
  || fail "the parent's install brings files of the subproject: $(cd "$tmp/parent-prefix" && find . -type f | tr '\n' ' ')"

# The manual pages, rendered without warnings.
if command -v groff >/dev/null; then
  for page in "${pages[@]}"; do
    warnings="$(groff -man -ww -z "$prefix/share/man/man1/$page" 2>&1)"
    [ -z "$warnings" ] || fail "$page: $warnings"
  done
fi
echo "check-install: ${#programs[@]} programs, ${#pages[@]} manual pages, $(wc -l < "$tmp/headers.got") headers, ${#targets[@]} imported targets, the three examples, pkg-config and subproject builds: all fine"
