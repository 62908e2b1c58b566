# Shared settings of the build scripts (sourced).
: "${TORVIX_DEPS:=${XDG_CACHE_HOME:-$HOME/.cache}/torvix-deps}"
export TORVIX_DEPS
: "${TORVIX_JOBS:=$(nproc)}"
export TORVIX_JOBS
# Debian keeps wineserver and wine64 out of PATH.
case ":$PATH:" in *:/usr/lib/wine:*) ;; *) export PATH="$PATH:/usr/lib/wine" ;; esac
