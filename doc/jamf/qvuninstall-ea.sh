#!/bin/sh
# Jamf Pro extension attribute (data type String): what qvuninstall /status
# finds on this Mac. The value is the JSON's "result" ("clean", "left",
# "unchecked", or any later word), or, from a tool that prints no JSON, the
# word for its exit status; "not installed" when there is no tool to run,
# and "error N" for any other exit status N.
#
# QVUNINSTALL names another copy of the tool.
tool=${QVUNINSTALL:-/usr/local/sbin/qvuninstall}

json=$("$tool" /status /json 2>/dev/null)
code=$?
# The document's own keys are the ones indented by two spaces.
result=$(printf '%s\n' "$json" | sed -n 's/^  "result": "\([a-z]*\)",\{0,1\}$/\1/p')
if [ -z "$result" ]; then
    case $code in
        0) result=clean ;;
        1) result=left ;;
        3) result=unchecked ;;
        126 | 127) result="not installed" ;;
        *) result="error $code" ;;
    esac
fi
echo "<result>$result</result>"
