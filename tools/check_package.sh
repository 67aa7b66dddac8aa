#!/bin/sh
# Builds the Debian package of a build tree with CPack into a temporary
# directory and checks with dpkg-deb that it holds the program, the tools,
# the man pages, the documentation and the example node.
#   check_package.sh BUILD_DIR
set -e
build="$1"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 || {
  cat "$out/cpack.log"
  exit 1
}
deb="$(ls "$out"/*.deb)"
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$out/contents"
missing=0
for path in \
  /usr/bin/veskaro \
  /usr/bin/veskaro-setup \
  /usr/bin/veskaro-nodelist \
  /usr/share/man/man1/veskaro.1 \
  /usr/share/man/man1/veskaro-setup.1 \
  /usr/share/man/man1/veskaro-nodelist.1 \
  /usr/share/man/man5/veskaro-script.5 \
  /usr/share/doc/veskaro/README.md \
  /usr/share/doc/veskaro/script-language.md \
  /usr/share/doc/veskaro/configuration.md \
  /usr/share/doc/veskaro/running.md \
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
dpkg-deb -f "$deb" Package Version Architecture
if [ "$missing" -ne 0 ]; then
  echo "package contents:"
  cat "$out/contents"
  exit 1
fi
echo "package ok: $(basename "$deb")"
