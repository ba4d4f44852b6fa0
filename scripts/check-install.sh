#!/bin/sh
# Checks Lumivane as an installed desktop program, from a built tree (build/):
#  1. the menu entry and the AppStream metadata pass their validators;
#  2. `cmake --install` into a scratch root puts every file in its standard place;
#  3. `cpack -G DEB` builds the package, its dependencies are resolved, and
#     lintian finds no error in it (each warning that stays is listed in
#     README, "Installing it as a desktop program", with its reason);
#  4. with root rights (CI): the package installs with apt on this machine, the
#     program starts from the command line and from its menu entry, and the
#     package is removed again. Without them step 4 is skipped, saying so.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
app=example.tavrikon.Lumivane
scratch=$(mktemp -d "${TMPDIR:-/tmp}/lumivane-install.XXXXXX")
cleanup() { rm -rf "$scratch"; }
trap cleanup EXIT INT TERM
fail() { echo "check-install: $*" >&2; exit 1; }

echo "== validators"
desktop-file-validate "data/$app.desktop"
appstreamcli validate --no-net "data/$app.metainfo.xml"

echo "== cmake --install into a scratch root"
DESTDIR="$scratch/root" cmake --install "$build" --prefix /usr >/dev/null
for file in /usr/bin/lumivane "/usr/share/applications/$app.desktop" "/usr/share/metainfo/$app.metainfo.xml" \
    "/usr/share/icons/hicolor/scalable/apps/$app.svg"; do
    [ -f "$scratch/root$file" ] || fail "missing $file"
done
for size in 16 22 24 32 48 64 128 256; do
    [ -f "$scratch/root/usr/share/icons/hicolor/${size}x${size}/apps/$app.png" ] || fail "missing ${size}x${size} icon"
done
# A self-updating copy also gets the root helper and the polkit action naming it.
helper=/usr/libexec/lumivane/lumivane-update-helper
[ -x "$scratch/root$helper" ] || fail "missing $helper"
policy="$scratch/root/usr/share/polkit-1/actions/$app.update.policy"
grep -q "<annotate key=\"org.freedesktop.policykit.exec.path\">$helper</annotate>" "$policy" ||
    fail "the polkit action does not name $helper"
unexpected=$(cd "$scratch/root" && find . -type f |
    grep -v -e '^./usr/bin/lumivane$' -e "^.$helper\$" -e '^./usr/share/' || true)
[ -z "$unexpected" ] || fail "installs files it should not: $unexpected"

echo "== Debian package"
(cd "$build" && rm -f lumivane_*.deb && cpack -G DEB >/dev/null)
deb=$(ls "$build"/lumivane_*.deb)
contents=$(dpkg-deb -c "$deb")
# The documents Debian asks of every package.
for file in copyright changelog.gz; do
    echo "$contents" | grep -q " ./usr/share/doc/lumivane/$file\$" || fail "the package has no /usr/share/doc/lumivane/$file"
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "$deb"
echo "Depends: $depends"
# apt updates the package: no root helper, no polkit action in it.
if echo "$contents" | grep -q -e lumivane-update-helper -e polkit-1; then
    fail "the package carries the self-update helper"
fi
for library in libqt5gui5 libqt5network5 libqt5opengl5 libturbojpeg0 libudev1 libsodium23 libyuv0; do
    echo "$depends" | grep -q "$library" || fail "the package does not depend on $library"
done

echo "== lintian"
report=$(lintian --fail-on none --tag-display-limit 0 "$deb" 2>&1) || fail "lintian did not run: $report"
[ -z "$report" ] || echo "$report"
if echo "$report" | grep -q '^E: '; then
    fail "lintian finds errors in the package"
fi
# A warning nobody has looked at yet is not waved through: README says why each one stays.
for tag in $(echo "$report" | sed -n 's/^W: lumivane[^:]*: \([a-z0-9-]*\).*/\1/p' | sort -u); do
    grep -q -- "\`$tag\`" README.md || fail "lintian warning $tag is not listed in README"
done

if [ "$(id -u)" -ne 0 ]; then
    echo "== not root: the package is not installed on this machine (run as root, as CI does, to check that)"
    exit 0
fi
if dpkg -s lumivane >/dev/null 2>&1; then
    echo "== a lumivane package is installed already: leaving this machine's installation alone"
    exit 0
fi

echo "== apt install, start, remove"
removePackage() {
    DEBIAN_FRONTEND=noninteractive apt-get remove -y lumivane >/dev/null 2>&1 || true
    cleanup
}
trap removePackage EXIT INT TERM
DEBIAN_FRONTEND=noninteractive apt-get install -y "$(realpath "$deb")" >/dev/null
[ "$(command -v lumivane)" = /usr/bin/lumivane ] || fail "lumivane is not on the PATH after installing"

# A private home for the program, as for the tests.
mkdir -p "$scratch/home" "$scratch/data" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime"
# ("lumivane -version" is not run here: it writes its file beside the program,
# which would leave a file in /usr/bin that the package does not own.)
version=$(sed -n 's/^project(Lumivane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$(dpkg-query -W -f '${Version}' lumivane)" = "$version" ] || fail "the installed package is not version $version"

# Started the way a desktop menu starts it (gio launches the installed entry),
# and from the command line; each time its window must show.
startAndSeeWindow() {
    # shellcheck disable=SC2016
    xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
        "$@" &
        window=$(timeout 30 xdotool search --sync --onlyvisible --name "^Lumivane$" 2>/dev/null | head -1)
        [ -n "$window" ] || exit 1
        pid=$(xdotool getwindowpid "$window")
        kill "$pid"
        timeout 30 sh -c "while kill -0 $pid 2>/dev/null; do sleep 0.2; done"' sh "$@"
}
startAndSeeWindow gio launch "/usr/share/applications/$app.desktop" || fail "no window when started from the menu entry"
startAndSeeWindow lumivane || fail "no window when started from the command line"
grep -q "Installed by the package manager; updates come from apt" "$XDG_DATA_HOME/Lumivane/lumivane.log" ||
    fail "the packaged program does not say that apt updates it"

DEBIAN_FRONTEND=noninteractive apt-get remove -y lumivane >/dev/null
[ ! -e /usr/bin/lumivane ] || fail "/usr/bin/lumivane is still there after removing the package"
[ ! -e "/usr/share/applications/$app.desktop" ] || fail "the menu entry is still there after removing the package"
trap cleanup EXIT INT TERM
echo "== installed, started from the menu entry and the command line, removed: all good"
