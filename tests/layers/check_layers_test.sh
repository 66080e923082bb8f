#!/usr/bin/env bash
# The layer check on a tree of two folders, a below b: it passes a sound tree and names the
# file and include, or the library and symbol, of each way of pointing upward.
set -u
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

tree() {
  rm -rf "$work/src" && mkdir -p "$work/src/cmake" "$work/src/a" "$work/src/b" "$work/src/qklib"
  printf '# bottom to top\nqklib\na\nb\n' >"$work/src/cmake/layers.txt"
  echo 'velmo_folder(a DEPENDS qklib)' >"$work/src/a/CMakeLists.txt"
  echo 'velmo_folder(b DEPENDS qklib a)' >"$work/src/b/CMakeLists.txt"
  printf '#pragma once\n#include "qklib.h"\nint A();\n' >"$work/src/a/a.h"
  printf '#include "a.h"\nint A() { return 1; }\n' >"$work/src/a/a.cpp"
  printf '#pragma once\n#include "qklib.h"\nint B();\n' >"$work/src/b/b.h"
  printf '#include "b.h"\n#include "a/a.h"\nint B() { return A(); }\n' >"$work/src/b/b.cpp"
  printf '#pragma once\n#include "qk_files.h"\n' >"$work/src/qklib/qklib.h"
  printf '#pragma once\nint FileQk();\n' >"$work/src/qklib/qk_files.h"
  printf '#pragma once\n#include "qklib.h"\nvoid DriveQk();\n' >"$work/src/qklib/qk_drive.h"
  printf '#include "qk_drive.h"\nvoid DriveQk() {}\n' >"$work/src/qklib/qk_drive.cpp"
}

# expect STATUS TEXT [BUILD]: the check's exit status and a line it must print.
expect() {
  local status=$1 text=$2 build=${3:-}
  local out
  out=$("$check" "$work/src" $build 2>&1)
  local got=$?
  if [ "$got" != "$status" ] || ! grep -qF -- "$text" <<<"$out"; then
    echo "FAILED: expected status $status and \"$text\"; got $got:"
    echo "$out"
    failures=$((failures + 1))
  fi
}

tree
expect 0 "every include and link points down"

tree
printf '#include "b/b.h"\n' >>"$work/src/a/a.cpp"
expect 1 "a/a.cpp:3: includes b/b.h, but b is above a"

tree
echo 'velmo_folder(b DEPENDS qklib)' >"$work/src/b/CMakeLists.txt"
expect 1 "b includes a but its CMakeLists.txt does not list it"

tree
echo 'velmo_folder(a DEPENDS qklib b)' >"$work/src/a/CMakeLists.txt"
expect 1 "a/CMakeLists.txt lists b, which is not below a"

tree
printf '#include "b.h"\n' >>"$work/src/a/a.cpp"
expect 1 "a/a.cpp:3: includes \"b.h\" of another folder without the folder's name"

tree
printf '#include "a/a.h"\n' >>"$work/src/qklib/qklib.h"
expect 1 "the platform library includes a/a.h of the program"

# The platform library's topic headers may be included plainly, its private ones not; the
# driving calls are for tests, benchmarks, fuzzers and developer tools, never the program.
tree
printf '#include "qk_files.h"\n' >>"$work/src/a/a.cpp"
expect 0 "every include and link points down"

tree
printf '#include "qk_internal.h"\n' >>"$work/src/a/a.cpp"
expect 1 "a/a.cpp:3: includes \"qk_internal.h\" of another folder without the folder's name"

tree
printf '#include "qk_drive.h"\n' >>"$work/src/a/a.cpp"
expect 1 "a/a.cpp:3: includes qk_drive.h, which only tests, benchmarks, fuzzers and developer tools may include"

tree
printf '#include "qklib/qk_drive.h"\n' >>"$work/src/b/b.h"
expect 1 "b/b.h:4: includes qklib/qk_drive.h, which only tests, benchmarks, fuzzers and developer tools may include"

# The libraries: a declares a function of b itself (no include), and keeps a weak stand-in.
if command -v g++ >/dev/null && command -v ar >/dev/null; then
  tree
  mkdir -p "$work/build/a" "$work/build/b"
  printf 'int B();\nint Up() { return B(); }\n[[gnu::weak]] int C() { return 0; }\ninline int I() { return 2; }\nint UseI() { return I(); }\n' >"$work/a.cpp"
  printf 'int B() { return 3; }\nint C() { return 4; }\ninline int I() { return 2; }\nint UseIToo() { return I(); }\n' >"$work/b.cpp"
  g++ -c "$work/a.cpp" -o "$work/a.o" && ar rc "$work/build/a/liba.a" "$work/a.o"
  g++ -c "$work/b.cpp" -o "$work/b.o" && ar rc "$work/build/b/libb.a" "$work/b.o"
  expect 1 "liba.a(a.o) needs B(), which only b above it defines" "$work/build"
  expect 1 "liba.a has a weak stand-in for C(), which b above it defines" "$work/build"
  out=$("$check" "$work/src" "$work/build" 2>&1)
  if grep -q 'I()' <<<"$out"; then
    echo "FAILED: an inline function both libraries carry is no stand-in:"
    echo "$out"
    failures=$((failures + 1))
  fi
fi

exit $((failures > 0))
