# Sourced by the Windows and Linux third-party-notices scripts: what both
# do to find what a binary took (relinking it with the linker listing its
# inputs), the sets they fill from that, and the report both write from them,
# so the two files keep one layout. A script sets `work` (a scratch folder)
# before it sources this, declares `components`, `title` and `about`, defines
# `scan ENTRY BUILD_DIR TARGET`, `version_of PACKAGE` (its version line) and
# `doc_of PACKAGE` (the folder holding its copyright file), calls scan_each
# with its arguments, writes its own header and then calls write_report.

fail() {
  echo "third-party-notices: $*" >&2
  exit 1
}

# Per component: the archive's files that contain it, what they took of it,
# what they load of it at run time, and its Debian packages.
declare -A entries_of linked_of runtime_of packages_of
# add_to ARRAY KEY VALUE: adds VALUE to the space-separated set under KEY.
add_to() {
  local -n set="$1"
  case " ${set[$2]:-} " in
    *" $3 "*) ;;
    *) set[$2]="${set[$2]:+${set[$2]} }$3" ;;
  esac
}

# scan_each ENTRY=BUILD_DIR:TARGET...: scan for every binary named.
scan_each() {
  local binary rest
  for binary in "$@"; do
    rest="${binary#*=}"
    scan "${binary%%=*}" "${rest%%:*}" "${rest#*:}"
  done
}

# trace_link BUILD_DIR TARGET: links TARGET of the Ninja build BUILD_DIR once
# more, into the scratch folder, with the linker listing every file it takes
# ($work/trace; the build's own output is left as it is). Sets traced_inputs
# to each object once and each archive once for all the members it gave, as
# the link line names them, and traced_files to the same as absolute paths; a
# bare archive line is one the linker opened and took nothing from.
trace_link() {
  local dir="$1" target="$2" link
  # The target's link line, as Ninja runs it: ": && LINK && :".
  link="$(ninja -C "$dir" -t commands "$target" | tail -n 1)"
  link="${link#: && }"
  link="${link% && :}"
  [[ "$link" == *" -o $target "* ]] || fail "no link line for $target in $dir"
  link="${link/ -o $target / -o $work/relinked }"
  # A DLL's import library would be written beside the real one.
  local implib='^(.*) -Wl,--out-implib,[^ ]*(.*)$'
  if [[ "$link" =~ $implib ]]; then
    link="${BASH_REMATCH[1]}${BASH_REMATCH[2]}"
  fi
  # -t twice: every archive member taken, as "(archive)member".
  (cd "$dir" && eval "$link -Wl,-t,-t") > "$work/trace" ||
    fail "relinking $target in $dir failed"
  mapfile -t traced_inputs < <(sed -n -e 's/^(\(.*\))[^)]*$/\1/p' -e '/^(/!{/\.a$/!p;}' \
    "$work/trace" | sort -u)
  mapfile -t traced_files < <(cd "$dir" && realpath -s "${traced_inputs[@]}")
}

# archive_members ARCHIVE: the members the traced link took from ARCHIVE (as
# its link line names it), one a line.
archive_members() {
  awk -v prefix="($1)" 'index($0, prefix) == 1 { print substr($0, length(prefix) + 1) }' \
    "$work/trace" | sort -u
}

# own_members BUILD_DIR ARCHIVE: the objects, as build paths, that the traced
# link took from one of the project's own archives (the trace names members
# only).
own_members() {
  local dir="$1" archive="$2" members object
  members="$(archive_members "$archive")"
  while IFS= read -r object; do
    if grep -qxF "$(basename "$object")" <<< "$members"; then echo "$object"; fi
  done < <(ninja -C "$dir" -t query "$archive" | sed -n 's/^    \([^|].*\)$/\1/p')
}

# sorted SET: the words of a set in a fixed order.
sorted() { tr ' ' '\n' <<< "$1" | LC_ALL=C sort | paste -sd ' '; }

rule="$(printf '%.0s-' {1..79})"
# field LABEL WORDS: one labelled line of the section head, wrapped at 79.
field() {
  local label="$1"
  shift
  printf '%s\n' "$*" | fold -s -w 64 | sed -e 's/ *$//' \
    -e "1s/^/  $(printf '%-13s' "$label:")/" -e '2,$s/^/               /'
}

# write_report: the list of the components found, a section for each with
# its packages' copyright files, and the GPL-3 when the GCC runtime is in.
write_report() {
  local component package copyright hash text number=0 packages texts
  for component in "${components[@]}"; do
    [ -n "${entries_of[$component]:-}" ] || continue
    number=$((number + 1))
    echo "  $number. ${title[$component]}: ${about[$component]}"
  done
  # One copyright file per distinct text: the runtime packages of two
  # architectures ship the same one.
  local -A printed=()
  for component in "${components[@]}"; do
    [ -n "${entries_of[$component]:-}" ] || continue
    printf '\n%s\n%s\n' "$rule" "${title[$component]}"
    field what "${about[$component]}"
    field in "$(sorted "${entries_of[$component]}")"
    [ -z "${linked_of[$component]:-}" ] || field from "$(sorted "${linked_of[$component]}")"
    [ -z "${runtime_of[$component]:-}" ] || field "at run time" "$(sorted "${runtime_of[$component]}")"
    read -r -a packages <<< "$(sorted "${packages_of[$component]}")"
    for package in "${packages[@]}"; do
      field package "$package $(version_of "$package")"
    done
    texts=()
    for package in "${packages[@]}"; do
      copyright="$(doc_of "$package")/copyright"
      [ -f "$copyright" ] || fail "$package ships no $copyright"
      hash="$(sha256sum < "$copyright" | cut -d' ' -f1)"
      if [ -n "${printed[$hash]:-}" ]; then
        field licence "the same text as ${printed[$hash]}'s"
        continue
      fi
      printed[$hash]="$package"
      field licence "below"
      texts+=("$package=$copyright")
    done
    for text in "${texts[@]}"; do
      printf '%s\n%s\n%s\n\n' "$rule" "/usr/share/doc/${text%%=*}/copyright" "$rule"
      cat "${text#*=}"
    done
  done
  if [ -n "${entries_of[gcc]:-}" ]; then
    printf '\n%s\nThe GNU General Public License version 3 (/usr/share/common-licenses/GPL-3)\n%s\n\n' \
      "$rule" "$rule"
    cat /usr/share/common-licenses/GPL-3
  fi
}
