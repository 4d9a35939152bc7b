#!/usr/bin/env bash
# Makes the Debian package with the README's command, checks its control
# fields and files, installs it for real, starts the installed program, and
# purges it again with every package the install brought along, so that the
# machine's package set is as it was. Needs root (or sudo) and a machine
# where kiv-pdf is not installed.
# Given the folder of the end-to-end test build, it also runs the update road
# with the real pkexec, a polkit daemon of its own and apt while the package
# is installed (tests/package/update_check.py, as root only).
set -euo pipefail
e2e_build=${1:-}
cd "$(dirname "$0")/../.."
fail() { echo "package check: $*" >&2; exit 1; }
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
apt_locked() { "${sudo_cmd[@]}" flock /tmp/apt.lock env DEBIAN_FRONTEND=noninteractive "$@"; }

deb=$(bash tools/package.sh | tail -n 1)
[ -f "$deb" ] || fail "no package made"
version=$(sed -nE 's/.*kVersion = R"kiv\((.*)\)kiv";/\1/p' build-deb/src/generated/build_config.h)
deb_version=$(printf '%s' "$version" | sed -E 's/^([0-9]+\.[0-9]+\.[0-9]+)-/\1~/')
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "kiv-pdf_${deb_version}_${arch}.deb" ] || fail "file name $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kiv-pdf ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$deb_version" ] || fail "Version $(field Version), the program's is $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] && [ -n "$(field Description)" ] || fail "no maintainer or description"
depends=$(field Depends)
for lib in libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 libsodium23 libzip4 libbrotli1 libc6; do
  grep -qE "(^|, )$lib( |,|$)" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
# The program knows that a Debian package installed it.
grep -q 'kInstallerKind = R"kiv(deb)kiv"' build-deb/src/generated/build_config.h ||
  fail "the packaged program has no installer kind"
# Every file the install rules name is in the package, under /usr.
listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
while read -r file; do
  case "$file" in /usr/*) ;; *) fail "$file is not under /usr" ;; esac
  grep -qxF ".$file" <<<"$listing" || fail "$file is missing from the package"
done <build-deb/install_manifest.txt
metainfo=/usr/share/metainfo/com.quellin.kiv.pdf.metainfo.xml
for file in /usr/bin/kiv-pdf /usr/share/applications/kiv-pdf.desktop "$metainfo" \
            /usr/share/man/man1/kiv-pdf.1.gz /usr/share/doc/kiv-pdf/copyright \
            /usr/share/doc/kiv-pdf/changelog.gz /usr/share/icons/hicolor/scalable/apps/kiv-pdf.svg; do
  grep -qxF ".$file" <<<"$listing" || fail "$file is missing from the package"
done
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"
for size in 16 24 32 48 64 128 256; do
  icon=$tree/usr/share/icons/hicolor/${size}x${size}/apps/kiv-pdf.png
  file -b "$icon" | grep -q "^PNG image data, $size x $size," || fail "no $size px icon"
done
grep -qx 'MimeType=application/pdf;' "$tree/usr/share/applications/kiv-pdf.desktop" ||
  fail "the desktop entry does not open PDFs"
zcat "$tree/usr/share/doc/kiv-pdf/changelog.gz" | head -n 1 | grep -qF "kiv-pdf ($deb_version)" ||
  fail "the changelog is not of version $deb_version"

# Debian's own checks. lintian at its default level must find neither errors
# nor warnings (what Debian would reject or ask to fix); of its informational
# tags, those that say the hardening flags or the desktop entry's keywords
# went missing fail the check too, as that is a change of the build, while
# the others are hints that may come and go with lintian's versions.
desktop-file-validate "$tree/usr/share/applications/kiv-pdf.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$tree$metainfo" >/dev/null ||
  fail "appstreamcli validate: $(appstreamcli validate --no-net "$tree$metainfo")"
findings=$(lintian --fail-on none --display-info "$deb" 2>/dev/null) || fail "lintian could not run"
refused=$(grep -E '^[EW]: |^I: kiv-pdf: (hardening-no-|desktop-entry-lacks-keywords-entry)' \
  <<<"$findings" || true)
[ -z "$refused" ] || fail "lintian: $refused"
rm -rf "$tree"
trap - EXIT

# Installed for real, then purged with what came along.
if dpkg-query -W -f='${Status}' kiv-pdf 2>/dev/null | grep -q 'install ok installed'; then
  fail "kiv-pdf is installed on this machine already; the check would not leave it as it was"
fi
packages() { dpkg-query -W -f='${Package}:${Architecture} ${Version} ${Status}\n' | sort; }
before=$(packages)
cleanup() {
  local added
  added=$(comm -13 <(printf '%s\n' "$before" | cut -d' ' -f1) \
                   <(packages | cut -d' ' -f1) | tr '\n' ' ')
  # shellcheck disable=SC2086
  [ -z "$added" ] || apt_locked apt-get purge -y -qq $added >/dev/null
}
trap cleanup EXIT
apt_locked apt-get install -y -qq --no-install-recommends "$(realpath "$deb")" >/dev/null
dpkg-query -W -f='${Version}' kiv-pdf | grep -qxF "$deb_version" || fail "not installed"
ldd /usr/bin/kiv-pdf | grep -q 'not found' && fail "libraries not found: $(ldd /usr/bin/kiv-pdf)"
python3 tests/package/start_check.py /usr/bin/kiv-pdf
if [ -n "$e2e_build" ]; then
  [ "$(id -u)" -eq 0 ] || fail "the update check runs as root"
  command -v pkexec >/dev/null || fail "the update check needs pkexec"
  cache() { sed -n "s/^$1:[A-Z]*=//p" "$e2e_build/CMakeCache.txt"; }
  # Debian's own interpreter: the dialogs are read through its GObject bindings.
  KIV_E2E_VERSION=$(sed -nE 's/.*kVersion = R"kiv\((.*)\)kiv";/\1/p' \
    "$e2e_build/src/generated/build_config.h") \
    /usr/bin/python3 tests/package/update_check.py --program "$(realpath "$e2e_build/src/gui/kiv-pdf")" \
    --port "$(cache KIV_WEB_PORT)" --cert "$(cache KIV_TEST_TLS_CERT)" \
    --key "$(cache KIV_TEST_TLS_KEY)" --update-key "$(cache KIV_TEST_UPDATE_KEY)" \
    --package-program "$(cache KIV_PACKAGE_PROGRAM)" --deb "$(realpath "$deb")"
fi
cleanup
trap - EXIT
[ "$(packages)" = "$before" ] || fail "the machine's packages differ after the purge"
[ ! -e /usr/bin/kiv-pdf ] || fail "/usr/bin/kiv-pdf is left after the purge"
echo "package check: $(basename "$deb") built, installed, started and purged"
