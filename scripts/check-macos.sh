#!/usr/bin/env bash
# Checks, with the llvm tools, what scripts/build-macos.sh made, as it can't
# be run here: the tarball holds the tool, its manual page, the install notes
# and the Jamf, Munki and PPPC examples; dist/SHA256SUMS matches both
# tarballs; the tool is one universal binary whose arm64 and x86_64 slices
# each ask for macOS 11.0, load nothing but libSystem and libiconv, call the
# macOS code the tool runs (pthread_threadid_np for its log lines,
# posix_spawn_file_actions_addchdir_np to start programs, acl_get_fd and
# flistxattr to keep a rewritten file's metadata), never OpenSSL or /proc;
# each slice is stripped, holds no path of the build machine, and carries an
# ad hoc signature whose hashes match its pages; the dSYM holds the debug
# information of exactly these slices; and the tests were built for both
# architectures.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-macos}
version=$(sed -n 's/^project(qvuninstall VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=qvuninstall-$version-macos
tarball=dist/$name.tar.gz
debug_tarball=dist/$name.dSYM.tar.gz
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
mkdir "$unpacked/debug"
tar -xzf "$debug_tarball" -C "$unpacked/debug"
dsym=$unpacked/debug/$name/qvuninstall.dSYM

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
    same "INSTALL jamf/qvuninstall-ea.sh jamf/qvuninstall-policy.sh munki/qvuninstall-pkginfo.plist \
pppc/qvuninstall-fda.mobileconfig qvuninstall qvuninstall.8" \
        "$(cd "$unpacked/$name" && find . -type f -printf '%P\n' | words)"
}
sums_match() {
    same "$(basename -a "$tarball" "$debug_tarball" | words)" "$(awk '{ print $2 }' dist/SHA256SUMS | words)" &&
        (cd dist && sha256sum --quiet -c SHA256SUMS)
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
    for symbol in _pthread_threadid_np _posix_spawn_file_actions_addchdir_np _acl_get_fd _flistxattr; do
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
# What strip leaves: the symbols the tool imports, the header's and nothing
# else, no debugging entries among them.
stripped() {
    readable || return 1
    local defined debugging
    defined=$(llvm-nm-14 --arch="$1" --defined-only "$tool" 2>&1 | awk '{ print $NF }')
    debugging=$(llvm-nm-14 --arch="$1" --debug-syms "$tool" 2>&1 | awk '$2 == "-"' | wc -l)
    [[ $defined == __mh_execute_header && $debugging == 0 ]] && return
    echo "  $(wc -l <<<"$defined") defined symbols (as $(head -n 3 <<<"$defined" | words)), $debugging debugging entries"
    return 1
}
# Paths of the machine that built it: the working tree, the build and the
# toolchain's folders, any home or scratch folder.
# Each only where a path starts: the tool's own /var/tmp/ paths are no match.
no_build_paths() {  # file
    local pattern found
    pattern="(?<![\\w./-])($(realpath .)|$(realpath -m "$build")|${QV_MACOS_CACHE:-/var/cache/qvuninstall-macos}"
    pattern+="|/work/|/tmp/|/root/|/home/|/usr/src/|/usr/include/)|zig-cache"
    found=$(grep -aoP "($pattern)[ -~]*" "$1" | sort -u)
    [[ -z $found ]] || { echo "  $(wc -l <<<"$found") such strings, as:"; head -n 5 <<<"$found" | sed 's/^/    /'; return 1; }
}
# An ad hoc signature that holds: a code directory for "qvuninstall" over
# every byte before it, whose SHA-256 page hashes (and requirements hash, when
# there is one) match.
signature_holds() {  # thin Mach-O file
    python3 - "$1" <<'EOF'
import hashlib, struct, sys

def problem(path):
    data = open(path, "rb").read()
    magic, _, _, _, ncmds = struct.unpack_from("<IiiII", data, 0)
    if magic != 0xFEEDFACF:
        return "not a 64-bit Mach-O file"
    offset, signature = 32, None
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<II", data, offset)
        if cmd == 0x1D:  # LC_CODE_SIGNATURE
            signature = struct.unpack_from("<II", data, offset + 8)
        offset += size
    if not signature:
        return "no LC_CODE_SIGNATURE"
    dataoff, datasize = signature
    blob = data[dataoff:dataoff + datasize]
    magic, _, count = struct.unpack_from(">III", blob, 0)
    if magic != 0xFADE0CC0:
        return f"not a signature: magic {magic:#x}"
    index = dict(struct.unpack_from(">II", blob, 12 + 8 * i) for i in range(count))
    if 0 not in index:
        return "no code directory"
    cd = index[0]
    (magic, _, _, flags, hashes, ident, special, slots, limit, hash_size, hash_type, _,
     page_shift) = struct.unpack_from(">IIIIIIIIIBBBB", blob, cd)
    if magic != 0xFADE0C02:
        return f"not a code directory: magic {magic:#x}"
    if not flags & 0x2:
        return f"not ad hoc: flags {flags:#x}"
    name = blob[cd + ident:].split(b"\0", 1)[0].decode()
    if name != "qvuninstall":
        return f"signed as {name!r}"
    if (hash_type, hash_size) != (2, 32):
        return f"hash type {hash_type} of {hash_size} bytes, not SHA-256"
    if limit != dataoff:
        return f"covers {limit} bytes, not the {dataoff} before the signature"
    page = 1 << page_shift
    if slots != (limit + page - 1) // page:
        return f"{slots} page hashes for {limit} bytes"
    for i in range(slots):
        at = cd + hashes + 32 * i
        if blob[at:at + 32] != hashlib.sha256(data[i * page:min((i + 1) * page, limit)]).digest():
            return f"page {i} does not match its hash"
    if 2 in index and special >= 2:
        length = struct.unpack_from(">I", blob, index[2] + 4)[0]
        if blob[cd + hashes - 64:cd + hashes - 32] != hashlib.sha256(blob[index[2]:index[2] + length]).digest():
            return "the requirements do not match their hash"
    return None

found = problem(sys.argv[1])
if found:
    print("  " + found)
sys.exit(1 if found else 0)
EOF
}
signed() {
    readable || return 1
    local slice=$unpacked/$1/qvuninstall
    mkdir -p "$unpacked/$1"
    llvm-lipo-14 -thin "$1" -output "$slice" "$tool" && signature_holds "$slice"
}
# The dSYM is of this very slice (the same UUID) and holds the tool's code.
debug_info() {
    readable || return 1
    local dwarf=$dsym/Contents/Resources/DWARF/qvuninstall want got
    want=$(llvm-dwarfdump-14 --arch="$1" --uuid "$tool" 2>&1 | awk '{ print $2 }')
    got=$(llvm-dwarfdump-14 --arch="$1" --uuid "$dwarf" 2>&1 | awk '{ print $2 }')
    [[ -n $want ]] || { echo "  the slice has no UUID"; return 1; }
    same "$want" "$got" || return 1
    llvm-dwarfdump-14 --arch="$1" --name=main --debug-info "$dwarf" 2>&1 | grep -q DW_TAG_subprogram ||
        { echo "  no function main in the dSYM"; return 1; }
}
tests_built() {
    local program
    for program in qvunit qvplatformtests qve2e qvsafety; do
        same "$1" "$(llvm-lipo-14 -archs "$build/$1/tests/$program" 2>&1 | words)" || return 1
    done
}

check "the tarball holds INSTALL, qvuninstall, qvuninstall.8 and the Jamf, Munki and PPPC examples" tarball_holds
check "dist/SHA256SUMS matches both tarballs" sums_match
check "no path of the build machine in the tool" no_build_paths "$tool"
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
    check "$arch: calls pthread_threadid_np, posix_spawn_file_actions_addchdir_np, acl_get_fd and flistxattr" \
        calls_macos
    check "$arch: calls nothing of OpenSSL" no_openssl
    check "$arch: no /proc/ in the tool's libraries" no_proc "$build/$arch/libqvplatform.a" "$build/$arch/libqvengine.a" \
        "$build/$arch/libqvtool.a" "$build/$arch/libqvfrontend.a"
    check "$arch: the tests are built" tests_built "$arch"
    check "$arch: stripped" stripped "$arch"
    check "$arch: signed ad hoc, and the signature holds" signed "$arch"
    check "$arch: the dSYM is this slice's" debug_info "$arch"
done

echo "checks of the Mac build: $passed passed, $failed failed"
((failed == 0))
