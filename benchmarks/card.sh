#!/usr/bin/env bash
# Benchmark of the simulated key as a PIV card on the card stack (a script, not a test), run in
# a pcscd session (scripts/pcscd-session.sh). Prints medians over ROUNDS of:
#   - the time from `simtoken card insert` to `pkcs11-tool --module opensc-pkcs11.so -L` listing
#     the token, and from `simtoken card remove` to the token gone (polled every 20 ms; each
#     poll is a whole pkcs11-tool run, so a figure includes up to one run's time);
#   - the time of one `pkcs11-tool -L` with the card in (OpenSC reading the card's objects);
#   - the time of the card process' answers, from its start to the end of `card insert`.
# A build without sanitizers gives the figures that matter (e.g. RelWithDebInfo).
# Usage: benchmarks/card.sh [BUILD_DIR] [ROUNDS]     (defaults: build, 7)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" = "--in-session" ]; then
    bin=$2 rounds=$3 work=$4 module=$5
    key=CARDBENCH01
    now() { date +%s%N; }
    ms() { echo $((($2 - $1) / 1000000)); }
    median() { sort -n | awk '{ a[NR] = $1 } END { if (NR == 0) { print "n/a"; exit }
        if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
    listed() { pkcs11-tool --module "$module" -L 2> /dev/null | grep -q 'token label'; }
    st() { "$bin/simtoken" --home "$work/store" "$@"; }
    st create --serial "$key" > /dev/null
    st add-cert --serial "$key" --container Signing --spec 2 > /dev/null
    st add-cert --serial "$key" --container Exchange --spec 1 --alg ec256 > /dev/null
    : > "$work/in"
    : > "$work/out"
    : > "$work/list"
    : > "$work/cmd"
    for _ in $(seq "$rounds"); do
        t0=$(now)
        st card insert "$key" > /dev/null
        t1=$(now)
        until listed; do sleep 0.02; done
        t2=$(now)
        ms "$t0" "$t1" >> "$work/cmd"
        ms "$t0" "$t2" >> "$work/in"
        t3=$(now)
        listed
        ms "$t3" "$(now)" >> "$work/list"
        t4=$(now)
        st card remove "$key" > /dev/null
        while listed; do sleep 0.02; done
        ms "$t4" "$(now)" >> "$work/out"
    done
    echo "pcscd session: ${PCSCD_SESSION:-?}; $rounds rounds; medians in ms"
    echo "card insert to token listed by pkcs11-tool -L: $(median < "$work/in")"
    echo "card remove to token gone:                     $(median < "$work/out")"
    echo "one pkcs11-tool -L with the card in:           $(median < "$work/list")"
    echo "simtoken card insert itself:                   $(median < "$work/cmd")"
    exit 0
fi

build=$(cd "${1:-$here/build}" && pwd)
rounds=${2:-7}
module=
for candidate in /usr/lib/*/opensc-pkcs11.so /usr/lib64/opensc-pkcs11.so /usr/lib/opensc-pkcs11.so; do
    if [ -e "$candidate" ]; then
        module=$candidate
        break
    fi
done
[ -n "$module" ] || { echo "card.sh: OpenSC's opensc-pkcs11.so is not installed" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/card-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "build: $build ($(grep -m1 '^CMAKE_BUILD_TYPE' "$build/CMakeCache.txt" 2> /dev/null | cut -d= -f2))"
"$here/scripts/pcscd-session.sh" "$0" --in-session "$build/bin" "$rounds" "$work" "$module"
