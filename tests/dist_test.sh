#!/usr/bin/env bash
# tools/make-dist against this build tree: every compressed file of the
# distribution expands, with Debian's msexpand, back to the build's own file
# (a program as make-dist strips it); setup is there as it is; the build
# tree's files are left as they were; and a missing file is refused before
# anything is written.
# Usage: dist_test.sh SOURCE_DIR BUILD_DIR. Exit 77 (skipped) when setup is
# not built, as it is not without Qt 6.
set -euo pipefail

source_dir=$1
build_dir=$2
make_dist=$source_dir/tools/make-dist
manifest=$build_dir/packaging/dist-files

failures=0
fail()
{
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

entry()
{
    awk -v name="$1=" 'index($0, name) == 1 { print substr($0, length(name) + 1) }' "$2"
}

if [ -z "$(entry setup "$manifest")" ]; then
    echo "SKIP: setup is not built in this tree (it needs Qt 6)"
    exit 77
fi
command -v msexpand >/dev/null || { echo "FAIL: msexpand is missing (tools/install-deps --tests installs mscompress)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# What each file of the distribution must expand to: the build's file, and
# for a program a stripped copy of it, as make-dist strips.
expected()
{
    local name=$1 program=$2
    cp "$(entry "$name" "$manifest")" "$work/expected-$name"
    if [ "$program" = yes ] && command -v strip >/dev/null; then
        strip --strip-unneeded "$work/expected-$name"
    fi
    echo "$work/expected-$name"
}

build_sums=$(entry brimlode "$manifest"; entry BLConf "$manifest"; entry rasapi32.so "$manifest"; entry setup "$manifest")
build_sums=$(echo "$build_sums" | while read -r path; do sha256sum "$path"; done)

if ! "$make_dist" --build-dir "$build_dir" "$work/dist" > "$work/make-dist.out" 2>&1; then
    cat "$work/make-dist.out" >&2
    echo "FAIL: make-dist failed" >&2
    exit 1
fi

# Exactly the installer's files, no more.
listing=$(cd "$work/dist" && ls -A | sort | tr '\n' ' ')
want="BLCon_ BLConf.cn_ BLConf.hl_ ReadMe.tx_ brimlod_ rasapi32.s_ setup "
[ "$listing" = "$want" ] || fail "distribution holds '$listing', not '$want'"

[ -x "$work/dist/setup" ] || fail "setup is not executable"
cmp -s "$work/dist/setup" "$(expected setup yes)" || fail "setup differs from the build's"

for entry in brimlode:yes BLConf:yes rasapi32.so:yes BLConf.hlp:no BLConf.cnt:no ReadMe.txt:no; do
    name=${entry%:*}
    compressed=$work/dist/${name%?}_
    [ -f "$compressed" ] || { fail "$name: ${name%?}_ is missing"; continue; }
    # The SZDD header, and the replaced last character in it, by which the
    # installer gives the file its name back.
    magic=$(head -c 10 "$compressed" | od -An -tx1 | tr -d ' \n')
    want_magic="535a444488f0273341$(printf '%s' "${name: -1}" | od -An -tx1 | tr -d ' \n')"
    [ "$magic" = "$want_magic" ] || fail "$name: header $magic, not $want_magic"
    if ! msexpand < "$compressed" > "$work/expanded-$name"; then
        fail "$name: msexpand refused ${name%?}_"
        continue
    fi
    cmp -s "$work/expanded-$name" "$(expected "$name" "${entry#*:}")" \
        || fail "$name: ${name%?}_ does not expand to the build's file"
done
[ "$(entry ReadMe.txt "$manifest")" = "$source_dir/packaging/ReadMe.txt" ] \
    || fail "ReadMe.txt is not packaging/ReadMe.txt"

after_sums=$(echo "$build_sums" | while read -r _ path; do sha256sum "$path"; done)
[ "$build_sums" = "$after_sums" ] || fail "make-dist changed the build tree's programs"

# Refusals, on a build tree that lacks one file and on one without setup:
# exit status 1, the reason on stderr, nothing written.
mkdir -p "$work/missing/packaging" "$work/no-setup/packaging"
sed "s|^BLConf.cnt=.*|BLConf.cnt=$work/nowhere/BLConf.cnt|" "$manifest" > "$work/missing/packaging/dist-files"
sed "s|^setup=.*|setup=|" "$manifest" > "$work/no-setup/packaging/dist-files"
for case in "missing:BLConf.cnt is missing" "no-setup:setup is not built"; do
    tree=${case%%:*}
    status=0
    "$make_dist" --build-dir "$work/$tree" "$work/dist-$tree" > "$work/out" 2> "$work/err" || status=$?
    [ "$status" = 1 ] || fail "$tree: make-dist exit status $status, not 1"
    grep -qF "${case#*:}" "$work/err" || fail "$tree: stderr says '$(cat "$work/err")', not '${case#*:}'"
    [ ! -e "$work/dist-$tree" ] || fail "$tree: make-dist wrote $work/dist-$tree"
done

if [ "$failures" -gt 0 ]; then
    exit 1
fi
echo "distribution checked: $listing"
