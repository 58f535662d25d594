#!/usr/bin/env bash
# The Debian package of this build tree, made by cpack into a directory of
# the test's own and read with dpkg-deb: its control fields, its files with
# their modes, the menu entries' commands, the conffiles and the maintainer
# scripts.
# Usage: package_test.sh BUILD_DIR WITH_QT(yes|no)
set -euo pipefail

build_dir=$1
with_qt=$2

failures=0
fail()
{
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$work" > "$work/cpack.out" 2>&1; then
    cat "$work/cpack.out" >&2
    echo "FAIL: cpack failed" >&2
    exit 1
fi
architecture=$(dpkg --print-architecture)
deb=$work/brimlode_1.2.0_${architecture}.deb
if [ ! -f "$deb" ]; then
    ls "$work" >&2
    echo "FAIL: no $deb" >&2
    exit 1
fi

# Control fields.
field()
{
    dpkg-deb -f "$deb" "$1"
}
for pair in "Package=brimlode" "Version=1.2.0" "Architecture=$architecture" "Section=net"; do
    name=${pair%%=*}
    [ "$(field "$name")" = "${pair#*=}" ] || fail "$name is '$(field "$name")', not '${pair#*=}'"
done
field Maintainer | grep -q '<.*@.*>' || fail "Maintainer '$(field Maintainer)' has no address"
[ -n "$(field Description)" ] || fail "no Description"
depends=", $(field Depends),"
wanted="libc6 passwd libssl3 libsystemd0"
if [ "$with_qt" = yes ]; then
    wanted="$wanted libqt6widgets6"
fi
for package in $wanted; do
    case "$depends" in
        *", $package "*|*", $package,"*) ;;
        *) fail "Depends '$(field Depends)' lacks $package" ;;
    esac
done
for package in network-manager polkitd; do
    case ", $(field Recommends)," in
        *", $package,"*) ;;
        *) fail "Recommends '$(field Recommends)' lacks $package" ;;
    esac
done

# Every file with its mode, owned by root; nothing else in the program
# directory (no Cache/, no test build of the dial-up library). The dial-up
# library is loaded, never run: 0644, as Debian installs shared libraries.
dpkg-deb -c "$deb" > "$work/contents"
while read -r mode path; do
    line=$(awk -v p="./${path#/}" '$6 == p' "$work/contents")
    if [ -z "$line" ]; then
        fail "$path is not in the package"
        continue
    fi
    set -- $line
    [ "$1" = "$mode" ] || fail "$path has mode $1, not $mode"
    [ "$2" = root/root ] || fail "$path belongs to $2, not root/root"
done <<'EOF'
-rwxr-xr-x /opt/Brimlode/brimlode
-rwxr-xr-x /opt/Brimlode/BLConf
-rw-r--r-- /opt/Brimlode/rasapi32.so
-rw-r--r-- /opt/Brimlode/BLConf.hlp
-rw-r--r-- /opt/Brimlode/BLConf.cnt
-rw-r--r-- /opt/Brimlode/ReadMe.txt
-rw-r--r-- /lib/systemd/system/Brimlode.service
-rw-r--r-- /usr/share/polkit-1/rules.d/50-brimlode-dialup.rules
-rw-r--r-- /etc/logrotate.d/brimlode
-rw-r--r-- /usr/share/applications/brimlode.desktop
-rw-r--r-- /usr/share/applications/brimlode-blconf.desktop
-rw-r--r-- /usr/share/applications/brimlode-blconf-help.desktop
-rw-r--r-- /usr/share/applications/brimlode-readme.desktop
-rw-r--r-- /usr/share/desktop-directories/brimlode.directory
-rw-r--r-- /etc/xdg/menus/applications-merged/brimlode.menu
lrwxrwxrwx /usr/share/brimlode/BLConf.html
EOF
in_program_dir=$(awk '$6 ~ /^\.\/opt\/Brimlode\/./ { print $6 }' "$work/contents" | sort | tr '\n' ' ')
want="./opt/Brimlode/BLConf ./opt/Brimlode/BLConf.cnt ./opt/Brimlode/BLConf.hlp ./opt/Brimlode/ReadMe.txt ./opt/Brimlode/brimlode ./opt/Brimlode/rasapi32.so "
[ "$in_program_dir" = "$want" ] || fail "/opt/Brimlode/ holds '$in_program_dir', not '$want'"

# The files themselves: the unit for /opt/Brimlode/, never enabled; each
# menu entry runs what the package installs, in the folder's category.
dpkg-deb -x "$deb" "$work/root"
root=$work/root
unit=$root/lib/systemd/system/Brimlode.service
grep -qx 'ExecStart=/opt/Brimlode/brimlode' "$unit" || fail "the unit does not start /opt/Brimlode/brimlode"
! grep -q '^\[Install\]' "$unit" || fail "the unit has an [Install] section"
while IFS='|' read -r file name exec; do
    desktop=$root/usr/share/applications/$file
    [ -f "$desktop" ] || continue
    grep -qx "Name=$name" "$desktop" || fail "$file: Name is not '$name'"
    grep -qx "Exec=$exec" "$desktop" || fail "$file: Exec is not '$exec'"
    grep -qx 'Categories=X-Brimlode;' "$desktop" || fail "$file: not in the category X-Brimlode"
    target=${exec##* }
    [ -f "$root$target" ] || [ -f "$root$(readlink "$root$target" 2>/dev/null)" ] \
        || fail "$file: $target is not a file of the package"
done <<'EOF'
brimlode.desktop|Brimlode|/opt/Brimlode/brimlode
brimlode-blconf.desktop|Brimlode Configuration|/opt/Brimlode/BLConf
brimlode-blconf-help.desktop|BLConf Help|xdg-open /usr/share/brimlode/BLConf.html
brimlode-readme.desktop|Readme|xdg-open /opt/Brimlode/ReadMe.txt
EOF
[ "$(readlink "$root/usr/share/brimlode/BLConf.html")" = /opt/Brimlode/BLConf.hlp ] \
    || fail "BLConf.html does not point to /opt/Brimlode/BLConf.hlp"
grep -qx 'Name=Brimlode' "$root/usr/share/desktop-directories/brimlode.directory" \
    || fail "the menu folder is not named Brimlode"
menu=$root/etc/xdg/menus/applications-merged/brimlode.menu
for text in '<Name>Applications</Name>' '<Directory>brimlode.directory</Directory>' '<Category>X-Brimlode</Category>'; do
    grep -qF "$text" "$menu" || fail "brimlode.menu lacks $text"
done
logrotate=$root/etc/logrotate.d/brimlode
grep -q '^/opt/Brimlode/Cache/access.log *{' "$logrotate" || fail "logrotate does not rotate Cache/access.log"
for word in copytruncate missingok notifempty compress weekly; do
    grep -qw "$word" "$logrotate" || fail "logrotate lacks $word"
done

# Control files: every file under /etc is a conffile and nothing else is;
# the scripts parse, are executable and enable nothing.
dpkg-deb -e "$deb" "$work/control"
want_conffiles=$(awk '$1 !~ /^d/ && $6 ~ /^\.\/etc\// { print substr($6, 2) }' "$work/contents" | sort)
have_conffiles=$(sort "$work/control/conffiles" 2>/dev/null || true)
[ -n "$want_conffiles" ] && [ "$have_conffiles" = "$want_conffiles" ] \
    || fail "conffiles lists '$have_conffiles', not '$want_conffiles'"
for script in postinst prerm postrm; do
    path=$work/control/$script
    if [ ! -f "$path" ]; then
        fail "no $script"
        continue
    fi
    [ -x "$path" ] || fail "$script is not executable"
    sh -n "$path" || fail "$script does not parse"
    head -n 1 "$path" | grep -qx '#!/bin/sh' || fail "$script is not a /bin/sh script"
    grep -qx 'set -e' "$path" || fail "$script lacks set -e"
    ! grep -q 'systemctl.*enable' "$path" || fail "$script enables a unit"
done

if [ "$failures" -gt 0 ]; then
    exit 1
fi
echo "package checked: $(basename "$deb")"
