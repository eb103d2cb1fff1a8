#!/usr/bin/env bash
# Writes the third-party notices of the Windows zip from what the linker put
# into each binary, so the notices name exactly the code that ships. Each
# binary is linked once more into a scratch folder with the linker listing
# every object and archive member it takes (the build's own output is left as
# it is); each of those files is traced to the Debian package it came from, and
# the header-only libraries to the headers the binary's own objects were
# compiled from. A file that no notice covers stops the script, so a new
# library cannot ship without its licence.
#
# Usage: packaging/windows/third-party-notices.sh OUTPUT ENTRY=BUILD_DIR:TARGET...
#   ENTRY    the binary's name in the zip, e.g. x64/BonDriver_Velkaro.dll
#   TARGET   its path inside the Ninja build dir BUILD_DIR
# The text has LF line ends; the dist script converts it with the zip's other
# text files.
set -euo pipefail

out="$1"
shift
root="$(cd "$(dirname "$0")/../.." && pwd -P)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

source "$root/packaging/notices-common.sh"

# Every component in the order of the file, with its title and, for the
# libraries built or copied from a package of the build machine, that package
# (the Windows build takes the same source version: build-windows-deps.sh keys
# its cache on it). The runtimes' packages are found by asking dpkg which
# package owns each linked file.
components=(curl yaml-cpp nlohmann-json cli11 mingw-w64 gcc)
declare -A title=(
  [curl]="libcurl"
  [yaml-cpp]="yaml-cpp"
  [nlohmann-json]="JSON for Modern C++ (nlohmann-json)"
  [cli11]="CLI11"
  [mingw-w64]="mingw-w64 runtime"
  [gcc]="GCC runtime libraries"
)
declare -A about=(
  [curl]="the HTTP and HTTPS client"
  [yaml-cpp]="reads the settings file"
  [nlohmann-json]="reads the server's answers; header-only"
  [cli11]="reads velkaro_host.exe's command line; header-only"
  [mingw-w64]="start-up code, C library additions, winpthreads, import libraries"
  [gcc]="libgcc and libstdc++, under the GCC Runtime Library Exception"
)
declare -A package_of=(
  [curl]=libcurl4-openssl-dev
  [yaml-cpp]=libyaml-cpp-dev
  [nlohmann-json]=nlohmann-json3-dev
  [cli11]=libcli11-dev
)
# The source packages whose files the toolchain links in.
declare -A component_of_source=([mingw-w64]=mingw-w64 [gcc-mingw-w64]=gcc)

found() { # COMPONENT ENTRY FROM
  add_to entries_of "$1" "$2"
  add_to linked_of "$1" "$3"
}

# owner_package FILE: the Debian package that installed FILE.
owner_package() {
  local owner
  owner="$(dpkg -S "$1" 2> /dev/null | head -n 1)" ||
    owner="$(dpkg -S "$(readlink -f "$1")" 2> /dev/null | head -n 1)" ||
    fail "no Debian package owns $1"
  echo "${owner%%: *}"
}

# scan ENTRY BUILD_DIR TARGET
scan() {
  local entry="$1" dir target="$3"
  dir="$(cd "$2" && pwd -P)"
  local deps_prefix
  deps_prefix="$(sed -n 's/^VELKARO_WIN_DEPS_PREFIX:[A-Z]*=//p' "$dir/CMakeCache.txt")"
  # Real paths, as the compiler and the linker saw them: CMake resolves links
  # in the build's own folders.
  [ -z "$deps_prefix" ] || deps_prefix="$(realpath "$deps_prefix")"
  [ -n "$deps_prefix" ] || fail "$dir is not a Windows cross build"
  # The notice names the installed package's version and copyright file, so
  # the prefix must have been built from that very source version (an uncached
  # build from whatever Debian offers records none).
  local inputs="$deps_prefix/.velkaro-win-deps-inputs" component package built
  for component in curl yaml-cpp; do
    package="${package_of[$component]}"
    built="$(sed -n "s/^$component //p" "$inputs" 2> /dev/null)" || true
    [ "$built" = "$(dpkg-query -W -f='${source:Version}' "$package")" ] ||
      fail "$deps_prefix was not built from the sources of the installed $package" \
        "(${built:-unknown version}); upgrade $package and run scripts/build-windows-deps.sh again"
  done

  trace_link "$dir" "$target"
  local i file own_objects=() system_files=()
  for i in "${!traced_inputs[@]}"; do
    file="${traced_files[$i]}"
    case "$file" in
      "$deps_prefix"/lib/libcurl.a) found curl "$entry" libcurl.a ;;
      "$deps_prefix"/lib/libyaml-cpp.a) found yaml-cpp "$entry" libyaml-cpp.a ;;
      "$deps_prefix"/*) fail "$entry links $file, which no notice covers" ;;
      "$dir"/*.a)
        mapfile -t -O "${#own_objects[@]}" own_objects < <(own_members "$dir" "${traced_inputs[$i]}")
        ;;
      "$dir"/*) own_objects+=("${file#"$dir"/}") ;;
      /usr/*) system_files+=("$file") ;;
      *) fail "$entry links $file, which no notice covers" ;;
    esac
  done

  local package source component
  for file in "${system_files[@]}"; do
    package="$(owner_package "$file")"
    source="$(dpkg-query -W -f='${source:Package}' "$package")"
    component="${component_of_source[$source]:-}"
    [ -n "$component" ] || fail "$entry links $file of $package ($source), which no notice covers"
    found "$component" "$entry" "$(basename "$file")"
    add_to packages_of "$component" "$package"
  done

  # A header-only library is in the binary when one of the project's objects in
  # it was compiled from its headers.
  local headers
  mapfile -t headers < <(ninja -C "$dir" -t deps "${own_objects[@]}" | sed -n 's/^    //p' | sort -u)
  while IFS= read -r file; do
    case "$file" in
      "$deps_prefix"/nlohmann-json/include/*) found nlohmann-json "$entry" "nlohmann/*.hpp" ;;
      "$deps_prefix"/include/curl/* | "$deps_prefix"/include/yaml-cpp/*) ;; # with their archives
      "$deps_prefix"/*) fail "$entry was compiled from $file, which no notice covers" ;;
      "$dir"/*/cli11-include/*) found cli11 "$entry" "CLI/*.hpp" ;;
      /usr/*) ;;                                 # the toolchain's, with its runtime
      "$root"/src/* | "$root"/tools/* | "$dir"/*) ;; # the project's, some generated
      *) fail "$entry was compiled from $file, which no notice covers" ;;
    esac
  done < <(cd "$dir" && realpath -s "${headers[@]}")
}

scan_each "$@"

for component in "${components[@]}"; do
  [ -z "${package_of[$component]:-}" ] || packages_of[$component]="${package_of[$component]}"
done

version_of() {
  dpkg-query -W -f='${Version} (source ${source:Package} ${source:Version})' "$1"
}
doc_of() { echo "/usr/share/doc/$1"; }
{
  cat << 'HEADER'
BonDriver_Velkaro for Windows: third-party notices
==================================================

BonDriver_Velkaro.dll and velkaro_host.exe contain, linked in statically, code
of the libraries below; they need no DLL beyond those that come with Windows.
BonDriver_Velkaro itself is under the MIT licence in LICENSE.txt.

This file was written when the zip was made, from the links of its binaries.
Each section names a library, the files of the zip that contain it, what they
took of it (archives and objects, or the headers of a header-only library),
and the Debian package it comes from, then gives that package's copyright file
as Debian ships it. A copyright file covers the whole source package, of which
only the files named are linked. Where a copyright file refers to a licence
text under /usr/share/common-licenses, that text is part of every Debian
system; the GNU General Public License version 3, on which the GCC Runtime
Library Exception builds, is given at the end.

HEADER
  write_report
} > "$work/notices"
mv "$work/notices" "$out"
