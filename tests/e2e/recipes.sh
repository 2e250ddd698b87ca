#!/usr/bin/env bash
# Runs the Munki and Jamf recipes in doc/ as their tools would, against a
# sample Mac with everything installed ("left"), one the tool has cleaned but
# for the traces it leaves ("traces"), one with no trace either ("clean"),
# a clean one whose release can't be read ("unchecked"), one with an item no
# removal can take ("stuck", an immutable file), and a missing tool, in each
# shell at hand, and checks each outcome against the exit statuses of
# /status: 0 nothing left, 1 something left, 3 something unchecked. The
# recipes reach the built tool through QVUNINSTALL, set to a stand-in that
# adds --root.
#   recipes.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1 build_dir=$2
qvuninstall=$build_dir/qvuninstall

if [ "$(id -u)" -ne 0 ]; then
    echo "the recipes run /uninstall, which needs root; skipped"
    exit 0
fi

work=$(mktemp -d)
stuck_item=/private/var/tmp/student.log
trap 'chattr -i "$work/mac$stuck_item" 2>/dev/null; rm -rf "$work"' EXIT
chmod 755 "$work"

# The pkginfo's scripts, as Munki would run them, and a check of the keys
# that make it an unattended nopkg item.
python3 - "$source_dir/doc/munki/qvuninstall-pkginfo.plist" "$work" <<'EOF'
import plistlib, sys
with open(sys.argv[1], "rb") as f:
    info = plistlib.load(f)
wrong = [f"{key} is {info.get(key)!r}, not {want!r}"
         for key, want in (("installer_type", "nopkg"), ("unattended_install", True), ("uninstallable", False))
         if info.get(key) != want]
for key in ("installcheck_script", "postinstall_script"):
    script = info.get(key, "")
    if not script.startswith("#!/bin/sh\n"):
        wrong.append(f"{key} is not a /bin/sh script")
    with open(f"{sys.argv[2]}/{key}", "w") as f:
        f.write(script)
if wrong:
    sys.exit("pkginfo: " + "; ".join(wrong))
EOF
# The PPPC example is a profile whose one payload grants Full Disk Access to
# an agent still to be named.
python3 - "$source_dir/doc/pppc/qvuninstall-fda.mobileconfig" <<'EOF'
import plistlib, sys
with open(sys.argv[1], "rb") as f:
    profile = plistlib.load(f)
[payload] = profile["PayloadContent"]
[grant] = payload["Services"]["SystemPolicyAllFiles"]
wrong = [f"{what} is {value!r}" for what, value, ok in (
    ("the profile's PayloadType", profile.get("PayloadType"), profile.get("PayloadType") == "Configuration"),
    ("the payload's PayloadType", payload.get("PayloadType"),
     payload.get("PayloadType") == "com.apple.TCC.configuration-profile-policy"),
    ("Authorization", grant.get("Authorization"), grant.get("Authorization") == "Allow"),
    ("IdentifierType", grant.get("IdentifierType"), grant.get("IdentifierType") in ("bundleID", "path")),
    ("Identifier", grant.get("Identifier"), str(grant.get("Identifier")).startswith("REPLACE-")),
    ("CodeRequirement", grant.get("CodeRequirement"), str(grant.get("CodeRequirement")).startswith("REPLACE-")),
) if not ok]
if wrong:
    sys.exit("PPPC example: " + "; ".join(wrong))
EOF
installcheck=$work/installcheck_script
postinstall=$work/postinstall_script
policy=$source_dir/doc/jamf/qvuninstall-policy.sh
ea=$source_dir/doc/jamf/qvuninstall-ea.sh

sample=$work/mac
tool=$work/qvuninstall
printf '#!/bin/sh\nexec "%s" --root "%s" "$@"\n' "$qvuninstall" "$sample" >"$tool"
chmod 755 "$tool"
missing=$work/nowhere/qvuninstall

# make_sample left|traces|clean|unchecked|stuck
make_sample() {
    chattr -i "$sample$stuck_item" 2>/dev/null || true
    rm -rf "$sample" "$work/stuck"
    bash "$source_dir/scripts/make-sample.sh" "$sample" >/dev/null
    case $1 in
        left) return ;;
        stuck)
            chattr +i "$sample$stuck_item"
            return
            ;;
    esac
    "$tool" /uninstall >/dev/null 2>&1
    [ "$1" = traces ] && return
    # What the tool leaves on purpose, gone too.
    "$tool" /status /json 2>/dev/null |
        python3 -c 'import json, sys; print("\n".join(e["path"] for e in json.load(sys.stdin)["traces"]))' |
        while IFS= read -r path; do rm -rf "$sample$path"; done
    [ "$1" = clean ] && return
    # Nothing left to find, but the release can't be read.
    rm -rf "$sample/System/Library/CoreServices/SystemVersion.plist"
}
status_of_sample() {
    local code=0
    "$tool" /status >/dev/null 2>&1 || code=$?
    echo "$code"
}

shells=(sh bash)
command -v zsh >/dev/null && shells+=(zsh)
failed=0
fail() {
    echo "FAILED: $*"
    failed=1
}
# run SHELL SCRIPT TOOL: the script's output (both streams) in $output, its
# exit status in $code.
run() {
    code=0
    output=$(QVUNINSTALL=$3 QVUNINSTALL_STUCK=$work/stuck "$1" "$2" 2>&1) || code=$?
}

# Whether this file system keeps an immutable flag, as the "stuck" case needs.
cases=(left traces clean unchecked missing)
touch "$work/flag"
if chattr +i "$work/flag" 2>/dev/null; then
    chattr -i "$work/flag"
    cases+=(stuck)
else
    echo "no immutable flag on $work's file system: the stuck case is skipped"
fi

for shell in "${shells[@]}"; do
    for case in "${cases[@]}"; do
        name="$shell, $case"
        make_sample "${case/missing/clean}"
        use=$tool
        [ "$case" = missing ] && use=$missing
        before=$(status_of_sample)
        case $case in
            left | stuck) want=1 ;;
            unchecked) want=3 ;;
            *) want=0 ;;
        esac
        [ "$before" = "$want" ] || fail "$name: the sample's /status is $before, not $want"

        # Munki: a few runs in a row, each running the installcheck and, when
        # it exits 0, the postinstall. Only "left" and "stuck" ask for the
        # removal, and only once: what the removal could not take, another
        # would not either.
        removals=0 installed=none
        for _ in 1 2 3; do
            run "$shell" "$installcheck" "$use"
            [ "$code" -eq 0 ] || continue
            removals=$((removals + 1))
            run "$shell" "$postinstall" "$use"
            installed=$code
        done
        want=0
        [[ $case == left || $case == stuck ]] && want=1
        [ "$removals" -eq "$want" ] || fail "$name: Munki ran the postinstall $removals times, not $want"
        case $case in
            left)
                [ "$installed" = 0 ] || fail "$name: the postinstall exited $installed, not 0; output: $output"
                after=$(status_of_sample)
                [ "$after" = 0 ] || fail "$name: /status after Munki's removal is $after, not 0"
                ;;
            stuck)
                [ "$installed" = 1 ] || fail "$name: the postinstall exited $installed, not 1; output: $output"
                ;;
        esac
        run "$shell" "$installcheck" "$use"
        case $case in
            unchecked) [[ $output == *"could not be checked"* ]] ||
                fail "$name: the installcheck does not say why it skips: $output" ;;
            missing) [[ $output == *"cannot be run"* ]] ||
                fail "$name: the installcheck does not say why it skips: $output" ;;
            stuck) [[ $output == *"could not remove what is left"* ]] ||
                fail "$name: the installcheck does not say why it skips: $output" ;;
        esac
        if [ "$case" = stuck ]; then
            # Something new left asks for a removal again.
            mkdir -p "$sample/Applications/Quorvex/Teacher.app"
            run "$shell" "$installcheck" "$use"
            [ "$code" -eq 0 ] || fail "$name: a new item left does not ask for a removal: $output"
        fi
        # The postinstall fails on what it can't do, so Munki reports it.
        if [ "$case" != left ] && [ "$case" != stuck ]; then
            run "$shell" "$postinstall" "$use"
            want=0
            [ "$case" = unchecked ] && want=3
            [ "$case" = missing ] && want=127
            [ "$code" -eq "$want" ] || fail "$name: the postinstall alone exited $code, not $want"
        fi

        # Jamf: the policy's exit status is that of /status after the
        # removal; its output has the removal's log and /status's list.
        make_sample "${case/missing/clean}"
        run "$shell" "$policy" "$use"
        case $case in
            stuck) want=1 ;;
            unchecked) want=3 ;;
            missing) want=127 ;;
            *) want=0 ;;
        esac
        [ "$code" -eq "$want" ] || fail "$name: the Jamf policy exited $code, not $want; output: $output"
        if [ "$case" != missing ]; then
            [[ $output == *"deleting applications..."* ]] || fail "$name: the Jamf policy's output lacks the removal's log"
            listed=$("$tool" /status 2>&1 || true)
            [[ $output == *"$listed" ]] || fail "$name: the Jamf policy's output does not end with /status's: $output"
        fi
        if [ "$case" = left ]; then
            after=$(status_of_sample)
            [ "$after" = 0 ] || fail "$name: /status after the Jamf policy is $after, not 0"
        fi
        [ "$case" != missing ] || [[ $output == *"$missing cannot be run"* ]] ||
            fail "$name: the Jamf policy does not name the missing tool: $output"

        # Jamf extension attribute, on the sample as it was: the JSON's
        # result, as Python reads it, is the case's own word.
        make_sample "${case/missing/clean}"
        run "$shell" "$ea" "$use"
        if [ "$case" = missing ]; then
            want="not installed"
        else
            want=$("$tool" /status /json 2>/dev/null | python3 -c 'import json, sys; print(json.load(sys.stdin)["result"])' ||
                true)
            [ "$want" = "${case/stuck/left}" ] || fail "$name: /status /json says result \"$want\""
        fi
        [ "$output" = "<result>$want</result>" ] || fail "$name: the extension attribute printed \"$output\", not <result>$want</result>"
    done

    # The policy of a removal that fails (not run as root) says so, lists
    # what is left, and exits with the removal's status.
    # (Skipped where nobody may not reach the built tool.)
    as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    if "${as_nobody[@]}" test -x "$qvuninstall"; then
        make_sample left
        code=0
        output=$(QVUNINSTALL=$tool "${as_nobody[@]}" "$shell" "$policy" 2>&1) || code=$?
        [ "$code" -eq 1 ] || fail "$shell, not root: the Jamf policy exited $code, not 1; output: $output"
        [[ $output == *"/uninstall failed with exit status 1"* ]] ||
            fail "$shell, not root: the Jamf policy does not say the removal failed: $output"
    fi

    # The JSON's word wins over the exit status: the real tool's document,
    # from a stand-in that always exits 0.
    make_sample left
    printf '#!/bin/sh\n"%s" "$@"\nexit 0\n' "$tool" >"$work/masked"
    chmod 755 "$work/masked"
    run "$shell" "$ea" "$work/masked"
    [ "$output" = "<result>left</result>" ] ||
        fail "$shell, left, exit status 0: the extension attribute printed \"$output\", not the JSON's result"

    # A tool that prints no JSON: the extension attribute reads its exit status.
    for exit_status in 0:clean 1:left 3:unchecked 5:"error 5"; do
        printf '#!/bin/sh\nexit %s\n' "${exit_status%%:*}" >"$work/silent"
        chmod 755 "$work/silent"
        run "$shell" "$ea" "$work/silent"
        [ "$output" = "<result>${exit_status#*:}</result>" ] ||
            fail "$shell, no JSON and exit status ${exit_status%%:*}: the extension attribute printed \"$output\""
    done
done

if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "the Munki and Jamf recipes ran in: ${shells[*]}"
