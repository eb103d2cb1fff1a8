# Sourced by the scripts that build. Every build tree compiles through one
# ccache kept outside the clone, so a fresh checkout (as CI's is) reuses what
# earlier checkouts compiled; VELKARO_CACHE_DIR moves it and the Windows
# dependency cache (default ~/.cache). VELKARO_JOBS caps parallel jobs
# (default: every core this process may run on).

velkaro_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
velkaro_cache_dir="${VELKARO_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}}"
velkaro_jobs="${VELKARO_JOBS:-$(nproc)}"

if command -v ccache > /dev/null; then
  export CCACHE_DIR="${CCACHE_DIR:-$velkaro_cache_dir/velkaro-ccache}"
  # Paths inside the clone are hashed relative to it and the working directory
  # not at all, so a clone in another folder still hits.
  export CCACHE_BASEDIR="$velkaro_root" CCACHE_NOHASHDIR=1
  # CMake takes these as the launchers of every tree it configures anew.
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi

# configure_test_tree NAME SANITIZE: the tree build-test-NAME of scripts/test.sh,
# warnings as errors; test-windows.sh takes its simulator from the plain one.
configure_test_tree() {
  cmake -S "$velkaro_root" -B "$velkaro_root/build-test-$1" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKARO_SANITIZE="$2" -DVELKARO_WERROR=ON > /dev/null
}
