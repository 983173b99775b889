#!/usr/bin/env bash
# Builds the project, installs it into a temporary prefix, and checks the
# result the way a user of the library would: every program, manual page,
# public header, library and imported target the package promises; a fresh
# CMake project with nothing but find_package(pcroutines) and
# target_link_libraries(... pcroutines::pcroutines) that includes every public
# header, builds and runs; each imported target alone enough for its own
# headers; the two examples built against the installed package and run; the
# installed programs; the manual pages.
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

# What the package promises.
programs=(tarnwick solvane)
pages=(tarnwick.1 solvane.1)
modules=(pc fileio archives screen getkey altkey barmenu modern host_files host_terminal)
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
  compgen -G "$prefix/lib*/lib$m.a" >/dev/null || fail "library not installed: lib$m.a"
done
# Every public header of the source tree (the include/ folders of the modules
# and host backends), and nothing else, under include/.
(cd "$root" && find . -path ./build\* -prune -o -path '*/include/*' -name '*.h' -print \
  | sed 's|.*/include/||' | sort) > "$tmp/headers.want"
(cd "$prefix/include" && find . -name '*.h' | sed 's|^\./||' | sort) > "$tmp/headers.got"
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
  [pc]="pc/machine.h pc/dos.h pc/bios.h pc/memfs.h pc/console.h pc/cp437.h" [fileio]="fileio/fileio.h"
  [archives]="archives/archives.h archives/entry.h" [screen]="screen/screen.h" [getkey]="getkey/getkey.h"
  [altkey]="altkey/altkey.h" [barmenu]="barmenu/barmenu.h"
  [modern]="modern/entries.h modern/errors.h modern/menu.h modern/output.h"
  [host_files]="host/files.h" [host_terminal]="host/terminal.h host/terminal_input.h host/terminal_screen.h")
declare -A calls=(
  [pc]='pc::Machine m; pc::MemoryFileSystem fs; return m.dos().getVersion() == 0;'
  [fileio]='return pcr::FileExists("") != 0;'
  [archives]='int16_t e = 0; pcr::NextEntry(e); return 0;'
  [screen]='int16_t a = 0; pcr::ColorAttr(1, 2, a); return a == 0;'
  [getkey]='int16_t a = 0, s = 0; pcr::KeyPoll(a, s); return 0;'
  [altkey]='std::string l; pcr::AltKey(0, 30, l); return l != "A";'
  [barmenu]='std::vector<std::string> v; int16_t r = 1; pcr::BarMenu({1, v}, r, 0, 0, 7, 112, ""); return r;'
  [modern]='std::vector<std::string> v; return pcr::modern::barMenu(v).has_value();'
  [host_files]='pc::Machine m; host::attachFiles(m); return 0;'
  [host_terminal]='pc::Machine m; std::string why; host::TerminalOptions o; o.path = "/nonexistent"; return host::Terminal::open(m, why, o) != nullptr;')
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
fixtures="$root/tests/fixtures/details"
(cd "$fixtures" && "$tmp/example/verbose-lister" zipped.zip) | diff -u "$fixtures/expected/zipped.txt" - \
  || fail "verbose-lister output differs"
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
status=0
setsid -w "$prefix/bin/solvane" </dev/null >"$tmp/solvane.out" 2>"$tmp/solvane.err" || status=$?
[ "$status" = 1 ] && [ ! -s "$tmp/solvane.out" ] && grep -q '^solvane: ' "$tmp/solvane.err" \
  || fail "installed solvane without a terminal: status $status, $(cat "$tmp/solvane.err")"

# The manual pages, rendered without warnings.
if command -v groff >/dev/null; then
  for page in "${pages[@]}"; do
    warnings="$(groff -man -ww -z "$prefix/share/man/man1/$page" 2>&1)"
    [ -z "$warnings" ] || fail "$page: $warnings"
  done
fi
echo "check-install: ${#programs[@]} programs, ${#pages[@]} manual pages, $(wc -l < "$tmp/headers.got") headers, ${#targets[@]} imported targets, both examples: all fine"
