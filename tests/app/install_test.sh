#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop needs from it: the
# program with the engines' libraries and CPU modules beside it (every library found there,
# not in the build tree), a valid desktop entry that starts it, and the icon the entry names
# in the hicolor theme.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install: $*" >&2; exit 1; }
program=$prefix/bin/zuvo
entry=$prefix/share/applications/zuvo.desktop
[ -x "$program" ] || fail "no program at $program"
[ -f "$entry" ] || fail "no desktop entry at $entry"
desktop-file-validate "$entry" || fail "desktop entry does not validate"

missing=$(ldd "$program" | grep 'not found' || true)
[ -z "$missing" ] || fail "libraries not found: $missing"
for lib in libggml.so libggml-base.so libwhisper.so libllama.so; do
  where=$(ldd "$program" | sed -n "s/^[[:space:]]*$lib[^ ]* => \([^ ]*\).*/\1/p")
  [ "$(dirname "$where")" = "$prefix/bin" ] || fail "$lib resolves to '$where', not beside the program"
done
# The dynamic section is read whole before it is matched: grep -q at the end of a pipe would
# quit at the first match, and readelf, still writing, would die of the broken pipe.
dynamic=$(readelf -d "$program")
grep -q 'R.*PATH.*\[\$ORIGIN\]' <<<"$dynamic" || fail "the program's run path is not its own folder"

# The CPU modules: the portable baseline and the AVX2 level at least, each loadable with
# the libraries beside it; with the AMX level among them.
modules=$(cd "$prefix/bin" && ls libggml-cpu*.so 2>/dev/null || true)
[ -n "$modules" ] || fail "no CPU modules beside the program"
for m in $modules; do
  missing=$(ldd "$prefix/bin/$m" | grep 'not found' || true)
  [ -z "$missing" ] || fail "$m: libraries not found: $missing"
done
if grep -q 'ggml-cpu-x64' <<<"$modules"; then
  grep -q 'ggml-cpu-haswell' <<<"$modules" || fail "no AVX2 module among: $modules"
  grep -q 'ggml-cpu-sapphirerapids' <<<"$modules" || fail "no AMX module among: $modules"
fi

exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
[ "$exec_name" = "$(basename "$program")" ] || fail "Exec=$exec_name is not the installed program"
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "icon $icon not in the hicolor theme"
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" || fail "icon $icon is not an SVG"
echo "installed: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"
