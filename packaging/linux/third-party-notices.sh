#!/usr/bin/env bash
# Writes the third-party notices of one Linux archive from what the linker put
# into its binaries and what they load at run time, as the Windows zip's are
# written (packaging/windows/third-party-notices.sh). Each binary is linked once
# more into a scratch folder with the linker listing every object and archive
# member it takes (the build's own output is left as it is); each of those
# files, each header the binary's own objects were compiled from and each
# shared library the binary names as needed is traced to the Debian package it
# came from: a file of the build machine through dpkg, a file of an ARM
# build's sysroot through the package lists that scripts/build-arm-sysroot.sh
# keeps in it. A file that no notice covers stops the script, so a new
# library cannot ship without its licence.
#
# Usage: packaging/linux/third-party-notices.sh OUTPUT ENTRY=BUILD_DIR:TARGET...
#   ENTRY    the binary's name in the archive, e.g. BonDriver_Velkaro.so
#   TARGET   its path inside the Ninja build dir BUILD_DIR
# Every BUILD_DIR is of one architecture.
set -euo pipefail

out="$1"
shift
root="$(cd "$(dirname "$0")/../.." && pwd -P)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

source "$root/packaging/notices-common.sh"

# Every component in the order of the file, with its title, and the Debian
# source packages whose files belong to it.
components=(curl yaml-cpp nlohmann-json cli11 glibc gcc)
declare -A title=(
  [curl]="libcurl"
  [yaml-cpp]="yaml-cpp"
  [nlohmann-json]="JSON for Modern C++ (nlohmann-json)"
  [cli11]="CLI11"
  [glibc]="GNU C Library"
  [gcc]="GCC runtime libraries"
)
declare -A about=(
  [curl]="the HTTP and HTTPS client"
  [yaml-cpp]="reads the settings file"
  [nlohmann-json]="reads the server's answers; header-only"
  [cli11]="reads velkaro_host's command line; header-only"
  [glibc]="the C library: start files and the part of it that is linked in"
  [gcc]="libgcc and libstdc++, under the GCC Runtime Library Exception"
)
declare -A component_of_source=(
  [curl]=curl [yaml-cpp]=yaml-cpp [nlohmann-json3]=nlohmann-json [cli11]=cli11
  [glibc]=glibc [cross-toolchain-base]=glibc [gcc-12]=gcc [gcc-12-cross]=gcc
)
# Headers of these sources (the C library's, the kernel's interface, the
# compiler's own) come with the toolchain: its runtime's notices cover them.
declare -A toolchain_source=([glibc]=1 [cross-toolchain-base]=1 [linux]=1 [gcc-12]=1
                             [gcc-12-cross]=1)

declare -A needed_packages
found() { # COMPONENT ENTRY FROM PACKAGE
  add_to entries_of "$1" "$2"
  add_to linked_of "$1" "$3"
  add_to packages_of "$1" "$4"
}

sysroot=""
# The package that installed each file looked up so far, and each package's
# source package.
declare -A package_of_file source_of
# look_up FILE...: finds the Debian packages that installed the files, files
# of the build machine through dpkg (in one call), files of the sysroot in its
# package lists.
sysroot_indexed=""
look_up() {
  local file package path line host_files=()
  if [ -n "$sysroot" ] && [ "$sysroot_indexed" != "$sysroot" ]; then
    while read -r package path; do
      package_of_file[$sysroot$path]="$package"
    done < <(cd "$sysroot/.velkaro-packages" &&
      awk '{ f = FILENAME; sub(/\.list$/, "", f); print f, $0 }' ./*.list | sed 's|^\./||')
    for path in "$sysroot"/.velkaro-packages/*.control; do
      package="$(basename "$path" .control)"
      line="$(sed -n 's/^Source: \([^ ]*\).*/\1/p' "$path")"
      source_of[$package]="${line:-$package}"
    done
    sysroot_indexed="$sysroot"
  fi
  for file in "$@"; do
    [ -z "${package_of_file[$file]:-}" ] || continue
    if [ -n "$sysroot" ] && [[ "$file" == "$sysroot"/* ]]; then
      path="$(realpath "$file")"
      package_of_file[$file]="${package_of_file[$path]:-}"
    else
      host_files+=("$file")
    fi
  done
  [ ${#host_files[@]} -ne 0 ] || return 0
  while IFS= read -r line; do
    [[ "$line" == *": /"* ]] || continue
    package="${line%%: /*}"
    package="${package%%, *}"
    package_of_file["/${line#*: /}"]="${package%%:*}"
  done < <(dpkg -S "${host_files[@]}" 2> /dev/null || true)
  for file in "${host_files[@]}"; do
    if [ -z "${package_of_file[$file]:-}" ]; then
      line="$(dpkg -S "$(readlink -f "$file")" 2> /dev/null | head -n 1)" || true
      package="${line%%: /*}"
      [ -z "$line" ] || package_of_file[$file]="${package%%:*}"
    fi
  done
}
# owner FILE: "PACKAGE SOURCE" for a file that look_up has seen.
owner() {
  local package="${package_of_file[$1]:-}"
  [ -n "$package" ] || fail "no Debian package owns $1"
  if [ -z "${source_of[$package]:-}" ]; then
    source_of[$package]="$(dpkg-query -W -f='${source:Package}\n' "$package" | head -n 1)"
  fi
  echo "$package ${source_of[$package]}"
}

# doc_of PACKAGE: the folder with the package's copyright file.
doc_of() {
  if [ -n "$sysroot" ] && [ -f "$sysroot/.velkaro-packages/$1.control" ]; then
    echo "$sysroot/usr/share/doc/$1"
  else
    echo "/usr/share/doc/$1"
  fi
}
version_of() {
  if [ -n "$sysroot" ] && [ -f "$sysroot/.velkaro-packages/$1.control" ]; then
    local version source
    version="$(sed -n 's/^Version: //p' "$sysroot/.velkaro-packages/$1.control")"
    # "Source: name (version)" when the source's version differs.
    source="$(sed -n 's/^Source: \([^ ]*\)\( (\(.*\))\)\{0,1\}$/\1 \3/p' \
      "$sysroot/.velkaro-packages/$1.control")"
    source="${source% }"
    echo "$version (source ${source:-$1}) for $(sed -n 's/^Architecture: //p' "$sysroot/.velkaro-packages/$1.control")"
  else
    dpkg-query -W -f='${Version} (source ${source:Package} ${source:Version})' "$1" | head -n 1
  fi
}

# runtime_package SONAME: the package of the target architecture that
# installs the shared library SONAME.
triple=""
runtime_package() {
  local soname="$1" dir
  for dir in /lib/"$triple" /usr/lib/"$triple"; do
    if [ -n "$sysroot" ]; then
      [ -e "$sysroot$dir/$soname" ] && { look_up "$sysroot$dir/$soname"; owner "$sysroot$dir/$soname"; return; }
    else
      [ -e "$dir/$soname" ] && { look_up "$dir/$soname"; owner "$dir/$soname"; return; }
    fi
  done
  fail "no package installs $soname for $triple"
}

# scan ENTRY BUILD_DIR TARGET
scan() {
  local entry="$1" dir target="$3"
  dir="$(cd "$2" && pwd -P)"
  local this_sysroot this_triple
  this_sysroot="$(sed -n 's/^VELKARO_ARM_SYSROOT:[A-Z]*=//p' "$dir/CMakeCache.txt")"
  # Paths as the compiler and the linker saw them: CMake resolves links in
  # the build's own folders, so a checkout below a linked folder is named by
  # its real path there.
  [ -z "$this_sysroot" ] || this_sysroot="$(realpath "$this_sysroot")"
  # Debian's multiarch folder name, as CMake found it for the compiler.
  this_triple="$(sed -n 's/^set(CMAKE_CXX_LIBRARY_ARCHITECTURE "\(.*\)")$/\1/p' \
    "$dir"/CMakeFiles/*/CMakeCXXCompiler.cmake | head -n 1)"
  [ -n "$this_triple" ] || fail "$dir: CMake found no multiarch folder for its compiler"
  if [ -n "$triple" ] && { [ "$this_triple" != "$triple" ] || [ "$this_sysroot" != "$sysroot" ]; }; then
    fail "$dir is of another architecture than the binaries before it"
  fi
  sysroot="$this_sysroot" triple="$this_triple"

  # Shared libraries the link names are only named: what the binary needs of
  # them is read below.
  trace_link "$dir" "$target"
  local i file own_objects=() package source component members system_inputs=()
  for file in "${traced_files[@]}"; do
    case "$file" in "$dir"/* | *.so | *.so.*) ;; *) system_inputs+=("$file") ;; esac
  done
  [ ${#system_inputs[@]} -eq 0 ] || look_up "${system_inputs[@]}"
  for i in "${!traced_inputs[@]}"; do
    file="${traced_files[$i]}"
    case "$file" in
      "$dir"/*.a)
        mapfile -t -O "${#own_objects[@]}" own_objects < <(own_members "$dir" "${traced_inputs[$i]}")
        ;;
      "$dir"/*) own_objects+=("${file#"$dir"/}") ;;
      *.so | *.so.*) ;;
      /usr/* | /lib/* | "$sysroot"/*)
        read -r package source _ <<< "$(owner "$file") ?"
        component="${component_of_source[$source]:-}"
        [ -n "$component" ] || fail "$entry links $file of $package ($source), which no notice covers"
        members="$(basename "$file")"
        if [[ "$file" == *.a ]]; then
          members="$members($(archive_members "${traced_inputs[$i]}" | paste -sd ','))"
        fi
        found "$component" "$entry" "$members" "$package"
        ;;
      *) fail "$entry links $file, which no notice covers" ;;
    esac
  done

  # The shared libraries the binary loads: none is in the archive.
  local soname
  while IFS= read -r soname; do
    read -r package source _ <<< "$(runtime_package "$soname") ?"
    component="${component_of_source[$source]:-}"
    [ -n "$component" ] || fail "$entry needs $soname of $package ($source), which no notice covers"
    add_to entries_of "$component" "$entry"
    add_to runtime_of "$component" "$soname"
    add_to packages_of "$component" "$package"
    needed_packages[$package]=1
  done < <(readelf -d "$dir/$target" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')

  # A library's headers are in the binary when one of the project's objects in
  # it was compiled from them (header-only libraries, and the inline code of
  # the others).
  local headers
  mapfile -t headers < <(ninja -C "$dir" -t deps "${own_objects[@]}" | sed -n 's/^    //p' | sort -u)
  mapfile -t headers < <(cd "$dir" && realpath -s "${headers[@]}")
  local system_headers=()
  for file in "${headers[@]}"; do
    case "$file" in
      "$dir"/*/cli11-include/CLI/*) found cli11 "$entry" "CLI/*.hpp" libcli11-dev ;;
      "$root"/src/* | "$root"/tools/* | "$dir"/*) ;; # the project's, some generated
      /usr/* | "$sysroot"/*) system_headers+=("$file") ;;
      *) fail "$entry was compiled from $file, which no notice covers" ;;
    esac
  done
  [ ${#system_headers[@]} -eq 0 ] || look_up "${system_headers[@]}"
  for file in "${system_headers[@]}"; do
    read -r package source _ <<< "$(owner "$file") ?"
    if [ -n "${toolchain_source[$source]:-}" ]; then
      # Inline code of the C and C++ libraries; the kernel's headers only
      # declare its interface.
      component="${component_of_source[$source]:-}"
      case "$file" in */linux/* | */asm/* | */asm-generic/*) component="" ;; esac
      [ -z "$component" ] || found "$component" "$entry" "headers" "$package"
      continue
    fi
    component="${component_of_source[$source]:-}"
    [ -n "$component" ] || fail "$entry was compiled from $file of $package ($source), which no notice covers"
    local shown="${file#"$sysroot"}"
    shown="${shown#/usr/include/}"
    shown="${shown#"$triple"/}"
    found "$component" "$entry" "${shown%%/*}/*" "$package"
  done
}

scan_each "$@"

needed="$(sorted "${!needed_packages[*]}")"
{
  cat << HEADER
BonDriver_Velkaro for Linux ($triple): third-party notices
$(printf '%.0s=' $(seq 1 $((48 + ${#triple}))))

BonDriver_Velkaro.so and velkaro_host contain code of the libraries below,
compiled in from their headers or linked in from their archives, and load the
system's shared libraries named "at run time" below, which are not part of
this archive. They were built on Debian 12 against its libraries; there, these
packages install those shared libraries:

HEADER
  printf '%s\n' "$needed" | fold -s -w 75 | sed 's/^/  /'
  cat << 'HEADER'

BonDriver_Velkaro itself is under the MIT licence in LICENSE.

This file was written when the archive was made, from the links of its
binaries. Each section names a library, the files of the archive that contain
or load it, what they took of it (archives and objects, headers, or the shared
libraries they load), and the Debian packages it comes from, then gives each
package's copyright file as Debian ships it. A copyright file covers the whole
source package, of which only the files named are used. Where a copyright file
refers to a licence text under /usr/share/common-licenses, that text is part
of every Debian system; the GNU General Public License version 3, on which the
GCC Runtime Library Exception builds, is given at the end.

HEADER
  write_report
} > "$work/notices"
mv "$work/notices" "$out"
