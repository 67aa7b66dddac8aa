#!/bin/sh
# systemd-analyze verify on the installed units. Installs a build tree
# into a scratch root (DESTDIR, prefix /usr), puts the host's own units
# beside them (the targets that the units' default dependencies name) and
# verifies one instance of each unit there, with the man pages that
# Documentation= names. Any message of systemd-analyze fails the test,
# also the warnings (unknown keys) that leave its exit status 0.
#   verify_units.sh BUILD_DIR
# Exit status 77 (skipped) when systemd-analyze is not installed.
set -eu
build="$1"
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "systemd-analyze is not installed (scripts/install-deps installs it): skipped"
  exit 77
fi
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
DESTDIR="$root" cmake --install "$build" --prefix /usr >"$root.install.log" 2>&1 || {
  cat "$root.install.log"; rm -f "$root.install.log"; exit 1
}
rm -f "$root.install.log"
mkdir -p "$root/lib/systemd/system"
cp -a /usr/lib/systemd/system/. "$root/lib/systemd/system/"
instance="$(systemd-escape --path /var/spool/ftn)"
status=0
MANPATH="$root/usr/share/man" systemd-analyze verify --root="$root" --man=yes \
  "veskaro@$instance.service" "veskaro@$instance.timer" "veskaro@$instance.path" \
  >"$root/verify.log" 2>&1 || status=$?
if [ "$status" -ne 0 ] || [ -s "$root/verify.log" ]; then
  cat "$root/verify.log"
  echo "FAILED: systemd-analyze verify (exit status $status)"
  exit 1
fi
echo "units ok: veskaro@$instance.service .timer .path"
