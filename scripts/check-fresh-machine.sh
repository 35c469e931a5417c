#!/usr/bin/env bash
# Checks the README's two commands on a fresh Debian 12: makes a minbase root with debootstrap
# (no Node.js, no compiler, nothing of the project's), clones this repository into it and, as
# root in that root, runs scripts/run.sh under a virtual display; the window must show (a
# picture of it is saved) and the host must report that it found no engine; then runs run.sh
# again, which must start the window without installing anything.
#   bash scripts/check-fresh-machine.sh [--test]
#     --test       then bash scripts/test.sh once in that root
#   bash scripts/check-fresh-machine.sh --interrupt
#                  instead: the first run is stopped during npm ci; running run.sh again must
#                  repair it and show the window
# Not part of the test command: it downloads hundreds of packages. Needs root (debootstrap,
# chroot, namespaces). Every run of the project's commands is in a private network namespace
# (so 127.0.0.1:8000 meets nothing of the machine's) with user-mode networking (slirp4netns) for
# the downloads. Logs, pictures and times land in $FRESH_WORK (build/fresh-machine by default);
# the Debian root made first is kept there and copied for each check.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

interrupt=0 test=0
for arg in "$@"; do
  case "$arg" in
    --interrupt) interrupt=1 ;;
    --test) test=1 ;;
    *) echo "usage: $0 [--interrupt] [--test]" >&2; exit 2 ;;
  esac
done
[ "$(id -u)" -eq 0 ] || { echo "Run this as root: it makes a Debian root and namespaces." >&2; exit 1; }

WORK="${FRESH_WORK:-$ROOT/build/fresh-machine}"
mkdir -p "$WORK"
WORK="$(cd "$WORK" && pwd)"
export JOBS="${JOBS:-4}"

need=()
for p in debootstrap slirp4netns xvfb xauth x11-utils imagemagick xdotool iproute2 util-linux git; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ "${#need[@]}" -gt 0 ]; then
  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}"
fi

# The Debian mirror this machine's apt uses (FRESH_MIRROR overrides).
mirror="${FRESH_MIRROR:-}"
if [ -z "$mirror" ]; then
  mirror="$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)"
fi
if [ -z "$mirror" ]; then
  mirror="$(awk '$1 == "deb" && $3 ~ /^bookworm/ { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true)"
fi
[ -n "$mirror" ] || { echo "No Debian mirror found: set FRESH_MIRROR." >&2; exit 1; }

say() { echo "[$(date -u +%H:%M:%S)] $*"; }

if [ ! -x "$WORK/base/bin/bash" ]; then
  say "debootstrap --variant=minbase bookworm from $mirror"
  rm -rf "$WORK/base.partial"
  debootstrap --variant=minbase bookworm "$WORK/base.partial" "$mirror" >"$WORK/debootstrap.log" 2>&1 ||
    { tail -n 20 "$WORK/debootstrap.log"; exit 1; }
  mv "$WORK/base.partial" "$WORK/base"
fi

# new_root NAME: a fresh copy of the Debian root with the project cloned into /root/plovex.
# With FRESH_KEEP=1 a root left by an earlier check is used again as it is (to go on after
# mending the check itself).
new_root() {
  local root="$WORK/$1"
  if [ "${FRESH_KEEP:-0}" = 1 ] && [ -d "$root/root/plovex" ]; then echo "$root"; return; fi
  rm -rf "$root"
  cp -a "$WORK/base" "$root"
  # A network that inspects TLS (as this machine's does) needs its certificate authority: the
  # machine's own local ones go into the root, where ca-certificates, once installed, takes them.
  mkdir -p "$root/usr/local/share/ca-certificates"
  cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/" 2>/dev/null || true
  git clone -q "$ROOT" "$root/root/plovex"
  echo "$root"
}

# start_in_root ROOT LOG COMMAND: runs COMMAND as root in ROOT's /root/plovex, in the
# background, in new mount and network namespaces with an Xvfb display :99 of its own; sets
# NS_PID (the namespace's first process), APP_PID (the command, which leads its own process
# group) and SLIRP_PID.
start_in_root() {
  local root="$1" log="$2" command="$3"
  rm -f "$WORK/app.pid"
  unshare -m -n --fork bash -c '
    set -e
    root="$1" command="$2" pidfile="$3"
    ip link set lo up
    mount -t tmpfs tmpfs /tmp  # for the lock and socket files of Xvfb, apart from the machine
    until ip link show tap0 >/dev/null 2>&1; do sleep 0.1; done
    mount --rbind /dev "$root/dev"
    mount --bind /proc "$root/proc"
    mount --rbind /sys "$root/sys"
    echo "nameserver 10.0.2.3" >"$root/etc/resolv.conf"
    Xvfb :99 -screen 0 1600x1200x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    setsid chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb JOBS="$JOBS" DISPLAY=:99 \
      NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      bash -c "cd /root/plovex && $command" &
    echo $! >"$pidfile"
    rc=0; wait $! || rc=$?
    kill $xvfb; wait $xvfb || true
    exit $rc
  ' bash "$root" "$command" "$WORK/app.pid" >"$log" 2>&1 &
  NS_PID=$!
  # slirp4netns joins the namespace of that process: only once it has its own.
  while [ "$(readlink "/proc/$NS_PID/ns/net" 2>/dev/null)" = "$(readlink /proc/self/ns/net)" ]; do sleep 0.05; done
  slirp4netns --configure --mtu=65520 --disable-host-loopback "$NS_PID" tap0 >/dev/null 2>&1 &
  SLIRP_PID=$!
  while [ ! -s "$WORK/app.pid" ]; do
    kill -0 "$NS_PID" 2>/dev/null || { echo "the namespace ended early:"; cat "$log"; return 1; }
    sleep 0.2
  done
  APP_PID="$(cat "$WORK/app.pid")"
}

# finish: waits for the namespace to end; answers the command's exit status.
finish() {
  local rc=0
  wait "$NS_PID" || rc=$?
  kill "$SLIRP_PID" 2>/dev/null || true
  wait "$SLIRP_PID" 2>/dev/null || true
  return $rc
}

# stop_in_root: ends the command's whole process group (the application, or a run cut short).
stop_in_root() {
  kill -TERM -- "-$APP_PID" 2>/dev/null || true
  finish || true
}

# window_check NAME LOG: waits until the application's window shows on :99, photographs it
# after 10 s (the set-up page drawn) as NAME.png and checks that the application still runs
# and reported that it found no engine.
window_check() {
  local name="$1" log="$2" started=$SECONDS
  until nsenter --net="/proc/$NS_PID/ns/net" env DISPLAY=:99 xdotool search --onlyvisible --name '^Plovex Music Studio$' >/dev/null 2>&1; do
    kill -0 "$APP_PID" 2>/dev/null || { say "$name: the command ended without a window:"; tail -n 40 "$log"; return 1; }
    sleep 1
  done
  say "$name: the window shows ($((SECONDS - started)) s after the command started)"
  sleep 10
  nsenter --net="/proc/$NS_PID/ns/net" env DISPLAY=:99 import -window root "$WORK/$name.png"
  kill -0 "$APP_PID" 2>/dev/null || { say "$name: the application ended:"; tail -n 40 "$log"; return 1; }
  grep -q "Could not find Python with plovex_music installed" "$log" ||
    { say "$name: the log lacks the no-engine line"; return 1; }
  say "$name: picture $WORK/$name.png"
}

INSTALL_LINES='^(Installing Debian packages|Installing Node.js|npm ci in)'
failed=0

# 1. The first run on a root without Node.js, then a second run that installs nothing.
if [ "$interrupt" -eq 0 ]; then
root="$(new_root fresh)"
if [ ! -x "$root/usr/bin/cmake" ]; then
say "scripts/install-deps.sh as a user without sudo"
git clone -q "$ROOT" "$root/tmp/plovex" && chmod -R a+rX "$root/tmp/plovex"
out="$(unshare -n chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/nonexistent \
  su -s /bin/bash nobody -c 'cd /tmp/plovex && bash scripts/install-deps.sh run' 2>&1)" && failed=1
rm -rf "$root/tmp/plovex"
echo "$out"
[ "$out" = "Installing Debian packages needs root: run this as root, or set up sudo for nobody." ] || failed=1
fi
say "first run of scripts/run.sh in $root"
start=$SECONDS
start_in_root "$root" "$WORK/run-1.log" "exec bash scripts/run.sh"
if window_check run-1 "$WORK/run-1.log"; then
  say "first run: $((SECONDS - start)) s to the window and its picture"
else
  failed=1
fi
stop_in_root

say "second run of scripts/run.sh"
start=$SECONDS
start_in_root "$root" "$WORK/run-2.log" "exec bash scripts/run.sh"
if window_check run-2 "$WORK/run-2.log"; then
  if grep -E "$INSTALL_LINES" "$WORK/run-2.log"; then say "second run: it installed again"; failed=1; fi
  say "second run: $((SECONDS - start)) s"
else
  failed=1
fi
stop_in_root
fi

# 2. A first run stopped during npm ci; running the command again repairs it.
if [ "$interrupt" -eq 1 ]; then
  iroot="$(new_root interrupted)"
  say "first run of scripts/run.sh in $iroot, stopped during npm ci"
  start_in_root "$iroot" "$WORK/interrupted-1.log" "exec bash scripts/run.sh"
  modules="$iroot/root/plovex/apps/studio/interface/node_modules"
  until grep -q '^npm ci in' "$WORK/interrupted-1.log" && [ "$(ls "$modules" 2>/dev/null | wc -l)" -gt 20 ]; do
    kill -0 "$APP_PID" 2>/dev/null || { say "the run ended before npm ci"; failed=1; break; }
    sleep 0.5
  done
  stop_in_root
  say "stopped with $(ls "$modules" 2>/dev/null | wc -l) entries in node_modules; running scripts/run.sh again"
  start=$SECONDS
  start_in_root "$iroot" "$WORK/interrupted-2.log" "exec bash scripts/run.sh"
  if window_check interrupted-2 "$WORK/interrupted-2.log"; then
    grep -q '^npm ci in' "$WORK/interrupted-2.log" || { say "the second run did not install the packages again"; failed=1; }
    say "repaired: $((SECONDS - start)) s to the window"
  else
    failed=1
  fi
  stop_in_root
fi

# 3. The test command, once, in the first root.
if [ "$test" -eq 1 ]; then
  say "bash scripts/test.sh in $root (log: $WORK/test.log)"
  start=$SECONDS
  start_in_root "$root" "$WORK/test.log" "bash scripts/test.sh"
  if finish; then say "test command: passed in $((SECONDS - start)) s"; else say "test command: FAILED after $((SECONDS - start)) s"; failed=1; fi
  grep -E '^=== .*: (ok|FAILED)|^stages:' "$WORK/test.log" || true
fi

[ "$failed" -eq 0 ] && say "all checks passed" || say "a check failed"
exit "$failed"
