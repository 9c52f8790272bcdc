#!/usr/bin/env bash
# Builds what a release ships, configured so that nothing can redirect it
# (-DVORLENTIX_RELEASE=ON: the VORLENTIX_* test variables are ignored):
#   linux/    the Qt program, vorlentix-cli, the maker's tools and the Debian package
#             (site list in /var/lib/vorlentix)
#   windows/  vorlentix-cli.exe, Vorlentix.exe where the build has it, the setup program, the
#             Windows Installer package and the Group Policy template (packages/policies)
# Refuses to build anything when the program's built-in update key is a test key: a
# release signed with a key from the repository could be updated by anyone.
#   scripts/release.sh [--linux-only] [output-folder]        (default: build-release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

linux_only=0
out=
for arg in "$@"; do
  case $arg in
    --linux-only) linux_only=1 ;;
    -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "release.sh: unknown option $arg" >&2; exit 2 ;;
    *) [ -z "$out" ] || { echo "release.sh: one output folder only" >&2; exit 2; }; out=$arg ;;
  esac
done
out=$(realpath -m "${out:-$root/build-release}")
jobs=$(nproc)
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
mkdir -p "$out"
log=$out/release.log
: >"$log"
# Build output goes to the log; a failure shows its end.
quiet() {
  "$@" >>"$log" 2>&1 || { tail -40 "$log" >&2; echo "release.sh: failed: $* (whole log: $log)" >&2; exit 1; }
}
release_options=(-DCMAKE_BUILD_TYPE=Release -DVORLENTIX_RELEASE=ON -DVORLENTIX_TESTS=OFF -DVORLENTIX_BENCH=OFF)

echo "== Linux release build in $out/linux"
quiet cmake -S "$root" -B "$out/linux" "${generator[@]}" "${release_options[@]}" \
  -DVORLENTIX_DATA_DIR=/var/lib/vorlentix
quiet cmake --build "$out/linux" --parallel "$jobs" --target vorlentix-sign

# The key the release build accepts, against every key pair in the repository.
built_in=$("$out/linux/bin/vorlentix-sign" --built-in-key)
test_keys=$(cd "$root" && find . -path './build*' -prune -o -path ./.git -prune -o \
    -type f \( -name '*.pub' -o -name '*.key' \) -print | while read -r file; do
  line=$(head -n 1 "$file" | tr -d '\r' | tr 'A-F' 'a-f')
  case ${#line} in
    64) echo "$line $file" ;;              # a public key
    128) echo "${line:64} $file" ;;        # a secret key: its second half is the public key
  esac
done)
if [ "$built_in" = "$(printf '0%.0s' $(seq 64))" ]; then
  echo "release.sh: the built-in update key is all zeros; put the release key into kReleaseKey" >&2
  exit 1
fi
if match=$(grep -i "^$built_in " <<<"$test_keys"); then
  echo "release.sh: the built-in update key $built_in is the test key of ${match#* };" \
       "a release must have the maker's own key built in (docs/release.md, step 0)" >&2
  exit 1
fi
echo "   built-in update key $built_in"

quiet cmake --build "$out/linux" --parallel "$jobs"
(cd "$out/linux" && quiet cpack --config CPackConfig.cmake)
artifacts=("$out"/linux/packages/vorlentix_*.deb)

if ((!linux_only)); then
  echo "== Windows release build in $out/windows"
  quiet cmake -S "$root" -B "$out/windows" "${generator[@]}" "${release_options[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
  quiet cmake --build "$out/windows" --parallel "$jobs"
  quiet cmake --build "$out/windows" --parallel "$jobs" --target setup msi
  artifacts+=("$out"/windows/packages/Vorlentix-*-setup.exe "$out"/windows/packages/Vorlentix-*.msi
              "$out"/windows/packages/policies/vorlentix.admx "$out"/windows/packages/policies/*/vorlentix.adml)
fi

echo "== Release files"
for file in "${artifacts[@]}"; do
  echo "   $file  $(stat -c %s "$file") bytes  sha256 $(sha256sum "$file" | cut -d' ' -f1)"
done
