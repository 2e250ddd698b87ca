#!/bin/sh
# Jamf Pro policy script: removes the Quorvex product, then lists what is
# left. Add it to a policy, after a package payload that installs
# /usr/local/sbin/qvuninstall. Everything the tool writes, its log lines
# included, goes to the policy log.
#
# Exit status, which Jamf shows as the policy's outcome:
#   0    nothing is left that the tool removes (traces may be listed)
#   1    something is left (the log names it and why)
#   3    nothing left was found, but some place could not be checked
#   127  the tool is not installed or cannot be run
#   any other: /uninstall itself failed (1: not run as root)
#
# QVUNINSTALL names another copy of the tool.
tool=${QVUNINSTALL:-/usr/local/sbin/qvuninstall}

"$tool" /uninstall 2>&1
removal=$?
case $removal in
    126 | 127)
        echo "qvuninstall policy: $tool cannot be run (exit status $removal); is its package in this policy?"
        exit 127
        ;;
esac

# Run even after a failed removal, so the log says what is still there.
"$tool" /status 2>&1
status=$?
if [ "$removal" -ne 0 ]; then
    echo "qvuninstall policy: /uninstall failed with exit status $removal"
    exit "$removal"
fi
exit "$status"
