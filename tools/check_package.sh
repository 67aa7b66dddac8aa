#!/bin/sh
# The Debian package as a sysop gets it. Builds it with CPack from a build
# tree into a temporary directory, runs lintian on it (no error and no
# warning may remain), checks that it holds what a node needs, unpacks it
# into a scratch root and runs the installed programs there: veskaro /H,
# veskaro-setup on a copy of the installed example node, veskaro-nodelist
# on a small nodelist, and one quiet run of the example whose success
# leaves standard error empty and whose failure does not. Also the units
# (watched directories, time limit, log directory) and the maintainer
# scripts (removal and purge stop and disable every enabled instance).
#   check_package.sh BUILD_DIR
# Exit status 77 (skipped) when lintian is not installed.
set -eu
build="$1"
if ! command -v lintian >/dev/null 2>&1; then
  echo "lintian is not installed (scripts/install-deps installs it): skipped"
  exit 77
fi
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
fail() {
  echo "FAILED: $*"
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 || {
  cat "$out/cpack.log"
  fail "cpack"
}
deb="$(ls "$out"/*.deb)"
dpkg-deb -f "$deb" Package Version Architecture Depends

# lintian prints one line per tag; errors (E:) and warnings (W:) fail.
# Its complaint about running as root is no tag.
lintian "$deb" >"$out/lintian.log" 2>&1 || true
grep -v 'running with root privileges' "$out/lintian.log" >"$out/lintian.tags" || true
if grep -q '^[EW]: ' "$out/lintian.tags"; then
  cat "$out/lintian.tags"
  fail "lintian reports errors or warnings"
fi

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$out/contents"
missing=0
for path in \
  /usr/bin/veskaro \
  /usr/bin/veskaro-setup \
  /usr/bin/veskaro-nodelist \
  /usr/bin/veskaro-status \
  /usr/share/man/man1/veskaro.1.gz \
  /usr/share/man/man1/veskaro-setup.1.gz \
  /usr/share/man/man1/veskaro-nodelist.1.gz \
  /usr/share/man/man1/veskaro-status.1.gz \
  /usr/share/man/man5/veskaro-script.5.gz \
  /usr/share/doc/veskaro/copyright \
  /usr/share/doc/veskaro/changelog.gz \
  /usr/share/doc/veskaro/README.md \
  /usr/share/doc/veskaro/script-language.md \
  /usr/share/doc/veskaro/configuration.md \
  /usr/share/doc/veskaro/running.md \
  /usr/lib/systemd/system/veskaro@.service \
  /usr/lib/systemd/system/veskaro@.timer \
  /usr/lib/systemd/system/veskaro@.path \
  /usr/share/doc/veskaro/examples/logrotate \
  /usr/share/doc/veskaro/examples/node/veskaro.conf \
  /usr/share/doc/veskaro/examples/node/nodelist.txt \
  /usr/share/doc/veskaro/examples/node/scripts/40-route.scr \
  /usr/share/doc/veskaro/examples/node/templates/bounce.tpl \
  /usr/share/doc/veskaro/examples/node/inbound/6940e2a0.pkt; do
  if ! grep -qx "$path" "$out/contents"; then
    echo "missing from the package: $path"
    missing=1
  fi
done
if [ "$missing" -ne 0 ]; then
  echo "package contents:"
  cat "$out/contents"
  fail "package contents"
fi

# The installed programs, run from the unpacked package.
root="$out/root"
dpkg-deb -x "$deb" "$root"
bin="$root/usr/bin"

# The units fit a stock Debian node: the path unit watches the netmail area
# and the inbound of Debian's binkd (/var/spool/ftn/inb), a hung run is
# ended, and a log under /var/log/ftn is writable.
units="$root/usr/lib/systemd/system"
for line in 'PathChanged=%f/netmail' 'PathChanged=%f/inb'; do
  grep -qx "$line" "$units/veskaro@.path" || fail "veskaro@.path has no $line"
done
grep -Eq '^(TimeoutStartSec|RuntimeMaxSec)=[1-9]' "$units/veskaro@.service" ||
  fail "veskaro@.service sets no time limit for a run"
grep -Eq '^(LogsDirectory=ftn|ReadWritePaths=.*/var/log/ftn)' "$units/veskaro@.service" ||
  fail "veskaro@.service leaves /var/log/ftn read-only"

# The maintainer scripts: removal stops and disables every instance the
# sysop enabled, purge forgets what is left. Run for real where a private
# mount namespace can stand in for /etc/systemd/system.
dpkg-deb -e "$deb" "$out/control"
for script in prerm postrm; do
  [ -x "$out/control/$script" ] || fail "the package has no $script"
done
grep -q "stop 'veskaro@\*.timer' 'veskaro@\*.path' 'veskaro@\*.service'" "$out/control/prerm" ||
  fail "prerm does not stop the instances"
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null 2>&1 &&
   unshare -m true 2>/dev/null; then
  for step in "prerm remove" "postrm purge"; do
    # shellcheck disable=SC2016
    unshare -m sh -eu -c '
      mkdir -p /etc/systemd/system
      mount -t tmpfs tmpfs /etc/systemd/system
      cd /etc/systemd/system
      mkdir timers.target.wants paths.target.wants
      ln -s /usr/lib/systemd/system/veskaro@.timer timers.target.wants/veskaro@var-spool-ftn.timer
      ln -s /usr/lib/systemd/system/veskaro@.path paths.target.wants/veskaro@var-spool-ftn.path
      ln -s /usr/lib/systemd/system/other.timer timers.target.wants/other.timer
      "$1/control/${2%% *}" "${2#* }"
      [ ! -L timers.target.wants/veskaro@var-spool-ftn.timer ]
      [ ! -L paths.target.wants/veskaro@var-spool-ftn.path ]
      [ -L timers.target.wants/other.timer ]
    ' sh "$out" "$step" || fail "$step leaves enabled instances (or removes other units)"
  done
else
  echo "no private mount namespace here: maintainer scripts checked by their text only"
fi

"$bin/veskaro" /H >"$out/help" || fail "veskaro /H exit status $?"
grep -q '/Q' "$out/help" || { cat "$out/help"; fail "veskaro /H prints no help"; }

node="$out/node"
cp -r "$root/usr/share/doc/veskaro/examples/node" "$node"
mkdir -p "$node/netmail/bad" "$node/netmail/sent" "$node/netmail/archive" \
  "$node/outbound" "$node/othernet" "$node/echo" "$node/flags" "$node/pkt"
(cd "$node" && "$bin/veskaro-setup" && "$bin/veskaro-setup" --check) >"$out/setup.log" 2>&1 || {
  cat "$out/setup.log"
  fail "veskaro-setup on the installed example"
}
for f in veskaro.cfg veskaro.msk veskaro.dmn veskaro.aka; do
  [ -s "$node/$f" ] || fail "veskaro-setup wrote no $f"
done

cat >"$out/nodelist.001" <<'EOF'
;A Small nodelist
Zone,2,Europe,Somewhere,Zone_Coordinator,-Unpublished-,300,CM
Host,450,Example_Net,Somewhere,Net_Coordinator,-Unpublished-,300,CM
,12,Veskaro_Node,Somewhere,Example_Sysop,-Unpublished-,300,CM
,20,Hub,Somewhere,Hub_Sysop,-Unpublished-,300,CM
EOF
(cd "$node" && "$bin/veskaro-nodelist" "$out/nodelist.001") >"$out/nodelist.log" 2>&1 || {
  cat "$out/nodelist.log"
  fail "veskaro-nodelist"
}
grep -q '^4 nodes written to veskaro.ndx' "$out/nodelist.log" || {
  cat "$out/nodelist.log"
  fail "veskaro-nodelist did not write the four nodes"
}
[ -s "$node/veskaro.ndx" ] || fail "veskaro-nodelist wrote no veskaro.ndx"

# What cron and the service rely on: with /Q and standard output thrown
# away, a good run says nothing and a failed one (no veskaro.cfg) speaks.
(cd "$node" && "$bin/veskaro" /Q /U inbound netmail >/dev/null 2>"$out/run.err") ||
  fail "veskaro /Q /U inbound netmail exit status $?"
[ -s "$out/run.err" ] && { cat "$out/run.err"; fail "a good quiet run wrote to standard error"; }
[ -s "$node/veskaro.log" ] || fail "the run wrote no event log"
mkdir "$out/empty"
status=0
(cd "$out/empty" && "$bin/veskaro" /Q >/dev/null 2>"$out/fail.err") || status=$?
[ "$status" -eq 1 ] || fail "veskaro without veskaro.cfg: exit status $status, not 1"
[ -s "$out/fail.err" ] || fail "veskaro without veskaro.cfg: nothing on standard error"

# The installed status tool on the node after its run: the queued mail named.
(cd "$node" && "$bin/veskaro-status" >"$out/status.out" 2>&1) || {
  cat "$out/status.out"
  fail "veskaro-status on the example node"
}
grep -q '^2:5020/1042@fidonet ' "$out/status.out" || { cat "$out/status.out"; fail "veskaro-status names no queue"; }

echo "package ok: $(basename "$deb")"
