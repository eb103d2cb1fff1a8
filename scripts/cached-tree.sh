# Sourced by the scripts that make a target's tree of libraries (the Windows
# dependencies, the ARM sysroots): the cache both keep in
# $velkaro_cache_dir/NAME/<arch>-<key>, keyed by a hash of what made the tree.
# Needs build-env.sh sourced first.

# cached_tree TOOL NAME ARCH INPUTS TARGET BUILD [ARG...]: makes TARGET hold
# the tree for INPUTS, from the cache when it has it, else made by running
# BUILD ARG... and then stored there. BUILD sets built_exact=1 when what it
# made has exactly the versions INPUTS name; any other tree serves this build
# only and is never cached. TARGET/.NAME holds the key of what TARGET holds.
cached_tree() {
  local tool="$1" name="$2" arch="$3" inputs="$4" target="$5"
  shift 5
  local key cache entry stamp="$target/.$name" start=$SECONDS
  key="$arch-$(sha256sum <<< "$inputs" | cut -c1-16)"
  cache="$velkaro_cache_dir/$name"
  entry="$cache/$key"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$key" ]; then
    echo "$tool: $target is up to date ($key)"
    return
  fi
  if [ -f "$entry/.$name" ]; then
    rm -rf "$target"
    mkdir -p "$(dirname "$target")"
    cp -a "$entry" "$target"
    echo "$tool: $target copied from $entry"
    return
  fi
  built_exact=0
  "$@"
  if [ "$built_exact" = 1 ]; then
    # What the tree was made from, for those who must name its versions (the
    # Windows notices); a tree of other versions has none.
    echo "$inputs" > "$target/.$name-inputs"
    echo "$key" > "$stamp"
    # Stored under a temporary name and renamed, so a run that reads the cache
    # at the same time never sees half a tree; older keys of ARCH go.
    mkdir -p "$cache"
    local staging="$cache/.$key.$$"
    rm -rf "$staging"
    cp -a "$target" "$staging"
    find "$cache" -mindepth 1 -maxdepth 1 -name "$arch-*" ! -name "$key" -exec rm -rf {} +
    mv -T "$staging" "$entry" 2> /dev/null || rm -rf "$staging"
  else
    # Usable by this build, but never taken for the key's exact versions.
    rm -f "$target/.$name-inputs"
    echo "uncached" > "$stamp"
  fi
  echo "$tool: made $target in $((SECONDS - start)) s"
}
