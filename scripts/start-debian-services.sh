#!/usr/bin/env bash
# Run by hand, never by CI. On a Debian 12 machine without systemd (a container, a test
# machine), starts the services that Debian starts when scripts/install-deps.sh installs their
# packages on a machine with systemd, so that the test suite can be tried beside them: the
# system D-Bus, avahi-daemon (the system's instance), apache2 on port 80, lighttpd, pure-ftpd on
# port 21, and for the user running it what a desktop session starts: a D-Bus session bus,
# PulseAudio and gnome-keyring (its login keyring unlocked). The tests must pass beside them
# and without them, and touch none of them.
#
#   scripts/start-debian-services.sh          starts those not running yet
#   scripts/start-debian-services.sh --stop   stops what the start started, nothing else
#
# A service already running is left alone (and not stopped by --stop). apache2 and lighttpd
# both listen on port 80 as Debian configures them: lighttpd, started second, fails as it does
# on Debian when both are installed, and says so. The session's environment, as a terminal of
# the desktop session has it, is written to /run/zembo-debian-services/session.env:
#   . /run/zembo-debian-services/session.env && ctest ...
# Needs root. The keyring's password is random, shown nowhere and kept nowhere.
set -uo pipefail

state=/run/zembo-debian-services
started=$state/started
runtime=/run/user/$(id -u)
bus=unix:path=$runtime/bus
unset DBUS_SYSTEM_BUS_ADDRESS

say() { printf '%s\n' "$*"; }
record() { printf '%s\n' "$*" >>"$started"; }
alive() { [[ -n "${1:-}" ]] && kill -0 "$1" 2>/dev/null; }
pid_in() { [[ -s "$1" ]] && tr -dc 0-9 <"$1"; }
pidfile_alive() { alive "$(pid_in "$1")"; }
gone() { ! alive "$1"; }
# Checks every 0.1 s until the check holds, for at most 10 s.
within_10s() {
  local i
  for ((i = 0; i < 100; ++i)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
session() { env XDG_RUNTIME_DIR="$runtime" DBUS_SESSION_BUS_ADDRESS="$bus" "$@"; }
system_bus_answers() {
  dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetId >/dev/null 2>&1
}
session_bus_answers() {
  session dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetId >/dev/null 2>&1
}
# The process id of the owner of a name on the session bus.
session_name_pid() {
  session dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID "string:$1" 2>/dev/null | awk '/uint32/ {print $2}'
}

# An init script's service, running once its pid file names a live process.
start_init_service() {
  local name=$1 pidfile=$2
  if pidfile_alive "$pidfile"; then
    say "$name: already running (pid $(pid_in "$pidfile")), left alone"
    return
  fi
  "/etc/init.d/$name" start
  # Some write their pid file only once they run in the background.
  if within_10s pidfile_alive "$pidfile"; then
    record initd "$name" "$pidfile"
    say "$name: started (pid $(pid_in "$pidfile"))"
  else
    say "$name: did not start (see above)"
  fi
}

start() {
  [[ $(id -u) -eq 0 ]] || { say "needs root"; exit 1; }
  mkdir -p "$state"
  touch "$started"

  start_init_service dbus /run/dbus/pid
  system_bus_answers || say "dbus: the system bus does not answer"

  if avahi-daemon --check 2>/dev/null; then
    say "avahi-daemon: already running, left alone"
  elif avahi-daemon -D && avahi-daemon --check; then
    record avahi
    say "avahi-daemon: started (pid $(pid_in /run/avahi-daemon/pid))"
  else
    say "avahi-daemon: did not start"
  fi

  start_init_service apache2 /run/apache2/apache2.pid
  start_init_service lighttpd /run/lighttpd.pid
  start_init_service pure-ftpd /run/pure-ftpd/pure-ftpd.pid

  # The desktop session of the user running this.
  if [[ ! -d $runtime ]]; then
    install -d -m 0700 "$runtime"
    record folder "$runtime"
  fi
  if session_bus_answers; then
    say "session bus: already running at $runtime/bus, left alone"
  else
    local pid
    pid=$(dbus-daemon --session --address="$bus" --fork --print-pid | head -n 1)
    if alive "$pid"; then
      record pid session-bus "$pid"
      say "session bus: started at $runtime/bus (pid $pid)"
    else
      say "session bus: did not start"
      return
    fi
  fi

  if session pactl info >/dev/null 2>&1; then
    say "pulseaudio: already running for the session, left alone"
  elif session pulseaudio --start --exit-idle-time=-1 2>/dev/null && session pactl info >/dev/null 2>&1; then
    record pulseaudio
    say "pulseaudio: started ($(session pactl info | grep -m1 'Server String'))"
  else
    say "pulseaudio: did not start"
  fi

  if [[ -n $(session_name_pid org.freedesktop.secrets) ]]; then
    say "gnome-keyring: already serving the session, left alone"
  else
    local keyrings=${XDG_DATA_HOME:-$HOME/.local/share}/keyrings
    if [[ ! -d $keyrings ]]; then
      record folder "$keyrings"
    elif [[ ! -e $keyrings/login.keyring ]]; then
      record file "$keyrings/login.keyring"
    fi
    # As the session's login does: the login keyring made or unlocked with the password, then
    # the secrets component on the session bus.
    head -c 24 /dev/urandom | base64 | session gnome-keyring-daemon --daemonize --login >/dev/null
    session gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1
    local pid
    pid=$(session_name_pid org.freedesktop.secrets)
    if alive "$pid"; then
      record pid gnome-keyring "$pid"
      say "gnome-keyring: started (pid $pid)"
    else
      say "gnome-keyring: did not start"
    fi
  fi

  cat >"$state/session.env" <<EOF
export XDG_RUNTIME_DIR=$runtime
export DBUS_SESSION_BUS_ADDRESS=$bus
EOF
  say "session environment: . $state/session.env"
}

stop() {
  [[ -f $started ]] || { say "nothing was started"; return; }
  local kind a b pid
  while read -r kind a b; do
    case $kind in
    initd)
      pid=$(pid_in "$b")
      "/etc/init.d/$a" stop
      if within_10s gone "$pid"; then say "$a: stopped"; else say "$a: still running (pid $pid)"; fi
      # The system bus leaves its socket behind.
      [[ $a == dbus ]] && ! alive "$pid" && rm -f /run/dbus/system_bus_socket
      ;;
    avahi)
      pid=$(pid_in /run/avahi-daemon/pid)
      avahi-daemon -k
      if within_10s gone "$pid"; then say "avahi-daemon: stopped"; else say "avahi-daemon: still running (pid $pid)"; fi
      ;;
    pulseaudio)
      pid=$(pid_in "$runtime/pulse/pid")
      session pulseaudio --kill
      if within_10s gone "$pid"; then say "pulseaudio: stopped"; else say "pulseaudio: still running (pid $pid)"; fi
      ;;
    pid)
      kill "$b" 2>/dev/null
      if within_10s gone "$b"; then say "$a: stopped"; else say "$a: still running (pid $b)"; fi
      ;;
    file)
      rm -f -- "$a" && say "removed $a"
      ;;
    folder)
      rm -rf -- "$a" && say "removed $a"
      ;;
    esac
  done < <(tac "$started")
  rm -rf -- "$state"
}

case ${1:-} in
"") start ;;
--stop) stop ;;
*)
  say "usage: $0 [--stop]"
  exit 2
  ;;
esac
