#!/usr/bin/env bash
# Builds tarnwick (and only what it needs) in build/, lists the sample archive
# of examples/ with it, and says what ran and where the programs are.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh tarnwick
echo
echo "Ran in examples/ (the name without an extension finds sample.zip):"
echo "  ../build/programs/tarnwick/tarnwick sample"
(cd examples && ../build/programs/tarnwick/tarnwick sample)
echo
echo
echo "The programs:"
for p in tarnwick solvane pcls; do
  if [ -x "build/programs/$p/$p" ]; then state=built; else state="not built yet"; fi
  printf '  %-32s %s\n' "build/programs/$p/$p" "$state"
done
echo "scripts/test.sh builds the others in the same folder and runs the tests"
echo "(or only the programs: cmake --build build --target solvane pcls)."
