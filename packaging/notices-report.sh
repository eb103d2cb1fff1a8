# Sourced by the Windows and Linux third-party-notices scripts: the sets they
# fill while tracing their binaries' links, and the report both write from
# them, so the two files keep one layout. A script declares `components`,
# `title` and `about`, fills the sets below, and defines `version_of PACKAGE`
# (its version line) and `doc_of PACKAGE` (the folder holding its copyright
# file); it writes its own header and then calls write_report.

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
