#!/bin/sh
# The testbed's helpers as a shell or Java test reaches them: testbed-ctl inside a sandbox.
# The library's command lines are stood in for by a small program that calls system(),
# because this script's own shells are (rightly) not journaled.
set -u
failures=0
check() {  # check NAME EXPECTED ACTUAL
    if [ "$2" = "$3" ]; then
        echo "ok   $1"
    else
        echo "FAIL $1: expected [$2], got [$3]"
        failures=$((failures + 1))
    fi
}
# A program that hands its argument to system(), as the library does.
lib() { awk -v c="$1" 'BEGIN { exit system(c) }'; }

check inside "1" "${TESTBED:-}"
lib 'exit 4'
lib '(set -f ; /bin/true) 2>&1'
check journal "$(printf '4\texit 4\n0\t/bin/true')" "$(testbed-ctl journal list)"
testbed-ctl journal clear
check cleared "" "$(testbed-ctl journal commands)"

id=$(testbed-ctl fault add mkdir --args '^/export/x$' --status 3 --output 'mkdir: injected')
check fault-id f1 "$id"
out=$(mkdir /export/x)
status=$?
check faulted "mkdir: injected/3" "$out/$status"
check unmatched-runs "0" "$(mkdir -p /export/y; echo $?)"
check hits 1 "$(testbed-ctl fault hits "$id")"
testbed-ctl fault remove "$id"
check removed "0" "$(mkdir /export/x; echo $?)"

testbed-ctl host add pc42 10.0.0.42 pc42-alias
check host-added "10.0.0.42       pc42 pc42-alias" "$(getent hosts pc42-alias)"
testbed-ctl host remove pc42
check host-removed "" "$(getent hosts pc42)"

printf 'line\n' | testbed-ctl file write /export/f/data --mode 0600
check file "line 600" "$(cat /export/f/data) $(stat -c %a /export/f/data)"
testbed-ctl fs fill /export/f --free 4k
check fs-full "failed" "$(dd if=/dev/zero of=/export/f/big bs=1k count=64 2>/dev/null || echo failed)"
check fs-content "line" "$(cat /export/f/data)"
testbed-ctl fs release /export/f
check fs-released "line" "$(cat /export/f/data)"

check lock "/tmp/.vfstab.as_lock" "$(testbed-ctl lock stale /etc/vfstab)"
check lock-dir "yes" "$(test -d /tmp/.vfstab.as_lock && echo yes)"
check bad-usage 2 "$(testbed-ctl fault bogus >/dev/null 2>&1; echo $?)"

[ "$failures" -eq 0 ]
