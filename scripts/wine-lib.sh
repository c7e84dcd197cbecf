# shellcheck shell=sh
# Sourced by the scripts that talk to wine's server or name a Unix path to a
# Windows program (plain sh, for bench/run.sh, as well as bash); defines
# functions only, so sourcing it has no effect of its own
# (scripts/wine-env.sh sets up wine itself).

# ntagent_winpath PATH: the Windows name wine gives a Unix path (Z: is /).
ntagent_winpath() {
  printf 'Z:%s' "$(printf '%s' "$1" | sed 's|/|\\|g')"
}

# ntagent_server_pid PREFIX: the pid of the wine server of PREFIX, if one
# runs: the process whose current folder is the prefix's server folder,
# named by the prefix's device and inode (under wine's temporary folder).
ntagent_server_pid() {
  ntagent_want=$(printf 'server-%x-%x' "$(stat -c %d "$1")" "$(stat -c %i "$1")")
  for ntagent_p in /proc/[0-9]*; do
    case "$(readlink "$ntagent_p/cwd" 2>/dev/null)" in
      */"$ntagent_want")
        echo "${ntagent_p#/proc/}"
        return
        ;;
    esac
  done
}

# ntagent_server_start PREFIX PERSIST [COMMAND...]: a warm server for PREFIX
# that stays PERSIST seconds after its last client (empty: until stopped),
# started through COMMAND (taskset, say) when given, and one client run so
# it has loaded what the next ones need. A server already running is used
# as it is.
ntagent_server_start() {
  ntagent_prefix=$1
  ntagent_persist=$2
  shift 2
  WINEPREFIX=$ntagent_prefix "$@" wineserver "-p$ntagent_persist" 2>/dev/null || true
  WINEPREFIX=$ntagent_prefix "$@" wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
}

# ntagent_server_stop PREFIX: ends the server of PREFIX and its clients.
ntagent_server_stop() {
  WINEPREFIX=$1 wineserver -k >/dev/null 2>&1 || true
}
