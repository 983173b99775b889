#!/usr/bin/env bash
# guide_listing.sh GUIDE SOURCE: the first C++ listing of GUIDE (a ```cpp
# block) must be SOURCE, byte for byte, so the program the guide prints is
# the one that is built and tested.
set -euo pipefail
guide="$1" source="$2"
diff -u "$source" <(awk '/^```cpp$/ { inside = 1; next } inside && /^```$/ { exit } inside { print }' "$guide")
