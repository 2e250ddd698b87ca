#!/usr/bin/env bash
# Checks, with the llvm tools, what scripts/build-macos.sh made, as it can't
# be run here: the tarball holds the tool, its manual page and install notes;
# the tool is one universal binary whose arm64 and x86_64 slices each ask for
# macOS 11.0, load nothing but libSystem and libiconv, and call the macOS
# code (_NSGetExecutablePath, CC_MD5, pthread_threadid_np), never OpenSSL or
# /proc; the arm64 slice is signed, as macOS runs no unsigned arm64 code; and
# the tests were built for both architectures.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-macos}
version=$(sed -n 's/^project(qvuninstall VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=qvuninstall-$version-macos
tarball=dist/$name.tar.gz
archs=(arm64 x86_64)

passed=0
failed=0
check() {  # description, then a command that succeeds when it holds
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
        passed=$((passed + 1))
    else
        echo "FAILED: $what"
        failed=$((failed + 1))
    fi
}

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
tar -xzf "$tarball" -C "$unpacked"
tool=$unpacked/$name/qvuninstall

same() {  # expected, actual
    [[ $1 == "$2" ]] || { echo "  expected: $1"; echo "  found:    $2"; return 1; }
}
# The words of standard input, sorted, on one line.
words() { tr -s ' \t\n' '\n' | sed '/^$/d' | LC_ALL=C sort | paste -sd' '; }

# What the llvm tools read from one slice of the tool, into headers, dylibs
# and imports; false when they can't read it (they don't always say so in
# their exit status), so that no check passes on nothing.
read_slice() {
    local cputype
    headers='' dylibs='' imports=''
    case $1 in
        arm64) cputype=ARM64 ;;
        x86_64) cputype=X86_64 ;;
    esac
    headers=$(llvm-objdump-14 --macho --arch="$1" --private-headers "$tool" 2>&1) &&
        [[ $(awk '$1 ~ /^MH_MAGIC/ { print $2; exit }' <<<"$headers") == "$cputype" ]] &&
        dylibs=$(llvm-objdump-14 --macho --arch="$1" --dylibs-used "$tool" 2>&1 | awk 'NR > 1 { print $1 }') &&
        imports=$(llvm-nm-14 --arch="$1" --undefined-only "$tool" 2>&1 | awk '{ print $NF }')
}

tarball_holds() {
    same "INSTALL qvuninstall qvuninstall.8" "$(ls "$unpacked/$name" | words)"
}
both_archs() {
    same "arm64 x86_64" "$(llvm-lipo-14 -archs "$tool" 2>&1 | words)"
}
readable() { [[ $readable == yes ]] || { echo "  $headers" | head -n 3; return 1; }; }
only_system_dylibs() {
    same "/usr/lib/libSystem.B.dylib /usr/lib/libiconv.2.dylib" "$(words <<<"$dylibs")"
}
# LC_BUILD_VERSION: the minimum macOS, and the SDK, which must be 11.0 or
# later too: macOS 11 and later tell a program linked against an older SDK
# that they are 10.16, also through SystemVersion.plist.
build_version() {
    same "minos 11.0, sdk 11.0" \
        "$(awk '/cmd LC_BUILD_VERSION/ { on = 1 } on && $1 == "sdk" { sdk = $2 }
                on && $1 == "minos" { print "minos " $2 ", sdk " sdk; exit }' <<<"$headers")"
}
signed() { readable && grep -q 'cmd LC_CODE_SIGNATURE' <<<"$headers"; }
calls_macos() {
    local symbol missing=()
    for symbol in __NSGetExecutablePath _CC_MD5 _pthread_threadid_np; do
        grep -qx "$symbol" <<<"$imports" || missing+=("$symbol")
    done
    ((${#missing[@]} == 0)) || { echo "  not called: ${missing[*]}"; return 1; }
}
no_openssl() {
    readable || return 1
    local found
    found=$(grep -E '^_?(EVP_|OPENSSL_|SSL_|CRYPTO_|ERR_|MD5_)' <<<"$imports" | words)
    [[ -z $found ]] || { echo "  calls: $found"; return 1; }
}
no_proc() {  # files
    local file found=()
    for file; do
        [[ -f $file ]] || { echo "  missing: $file"; return 1; }
        if grep -qa '/proc/' "$file"; then
            found+=("$file")
        fi
    done
    ((${#found[@]} == 0)) || { echo "  /proc/ in: ${found[*]}"; return 1; }
}
tests_built() {
    same "$1" "$(llvm-lipo-14 -archs "$build/$1/tests/qvtests" 2>&1 | words)"
}

check "the tarball holds INSTALL, qvuninstall and qvuninstall.8" tarball_holds
check "the tool is universal: arm64 and x86_64" both_archs
check "no /proc/ in the tool" no_proc "$tool"
for arch in "${archs[@]}"; do
    readable=no
    if read_slice "$arch"; then
        readable=yes
    fi
    check "$arch: the llvm tools read the slice" readable
    check "$arch: loads only libSystem.B and libiconv.2" only_system_dylibs
    check "$arch: minimum macOS 11.0, SDK 11.0" build_version
    check "$arch: calls _NSGetExecutablePath, CC_MD5 and pthread_threadid_np" calls_macos
    check "$arch: calls nothing of OpenSSL" no_openssl
    check "$arch: no /proc/ in the tool's libraries" no_proc "$build/$arch/libqvplatform.a" "$build/$arch/libqvengine.a"
    check "$arch: the tests are built" tests_built "$arch"
    if [[ $arch == arm64 ]]; then
        check "arm64: signed" signed
    fi
done

echo "checks of the Mac build: $passed passed, $failed failed"
((failed == 0))
