#!/usr/bin/env bash
# Lays out, under DIR, a Mac as macOS 11 to 15 ships it (owners, modes, /var
# and /tmp as links into /private, a console user) with every component of
# every brand installed as its package lays it out (root:admin, folders and
# programs 0775, other files 0664), a few files of the user's own among them,
# and stand-in programs at every launch path the uninstaller uses. Each
# stand-in appends the command it got (target path and arguments, "|" between
# them) to DIR/.commands.
#
#   make-sample.sh DIR [PRODUCT_VERSION]     (as root; default 14.1)
#   make-sample.sh --system DIR [PRODUCT_VERSION]    the Mac without the product
#
# The product's part is what uninstall/ProductManifest.cpp lists, and the
# ProductManifest test holds it to that list.
#
# The console user is nobody (uid 65534, any uid of 501 or more would do):
# an account that exists where the tests run, with its home in /Users.
set -euo pipefail
system_only=false
if [[ ${1:-} == --system ]]; then
    system_only=true
    shift
fi
root=$(realpath "$1")
version=${2:-14.1}

readonly wheel=0 admin=80 staff=20
user=nobody
user_uid=$(id -u "$user")

# folder PATH OWNER GROUP MODE: a folder given exactly this owner and mode.
folder() { mkdir -p "$root$1"; chown "$2:$3" "$root$1"; chmod "$4" "$root$1"; }
# The folders on the way to a product item that are not there yet, as its
# package makes them.
product_folders() {
    local path=$1 missing=()
    while [[ ! -e $root$path ]]; do missing=("$path" "${missing[@]}"); path=$(dirname "$path"); done
    for path in "${missing[@]}"; do folder "$path" 0 "$admin" 0775; done
}
# file PATH [CONTENT]: a product file, root:admin 0664.
file() {
    product_folders "$(dirname "$1")"
    printf '%s' "${2:-}" > "$root$1"
    chown "0:$admin" "$root$1"
    chmod 0664 "$root$1"
}
# program PATH [SHELL TEXT]: a product program or a system tool that records
# how it was started, root:admin 0775.
program() {
    file "$1" "#!/bin/sh
line=\"\${0#$root}\"
for a in \"\$@\"; do line=\"\$line|\$a\"; done
printf '%s\n' \"\$line\" >> '$root/.commands'
${2:-}"
    chmod 0775 "$root$1"
}
plist() {  # path, then the XML inside <plist>
    file "$1" "<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">
<plist version=\"1.0\">
$2
</plist>
"
}
# mine PATH CONTENT: a file of the console user's own.
mine() { file "$1" "$2"; chown "$user_uid:$staff" "$root$1"; chmod 0644 "$root$1"; }

# The system, with macOS's own owners and modes.
folder / 0 $wheel 0755
folder /Applications 0 $admin 0775
folder /Library 0 $wheel 0755
folder "/Library/Application Support" 0 $admin 0755
for f in Preferences LaunchAgents LaunchDaemons; do folder "/Library/$f" 0 $wheel 0755; done
folder /Library/Receipts 0 $admin 0775
folder /System 0 $wheel 0755
folder /System/Library 0 $wheel 0755
folder /System/Library/CoreServices 0 $wheel 0755
folder /private 0 $wheel 0755
folder /private/etc 0 $wheel 0755
folder /private/var 0 $wheel 0755
folder /private/var/db 0 $wheel 0755
folder /private/var/db/receipts 0 $wheel 0755
folder /private/var/run 0 $wheel 0755
folder /private/var/tmp 0 $wheel 1777
folder /private/tmp 0 $wheel 1777
for link in var tmp etc; do
    [[ -L $root/$link ]] || ln -s "private/$link" "$root/$link"
done
folder /Users 0 $admin 0755
folder "/Users/$user" "$user_uid" $staff 0755
folder /bin 0 $wheel 0755
folder /usr 0 $wheel 0755
folder /usr/bin 0 $wheel 0755
folder /dev 0 $wheel 0755
: > "$root/dev/console"
chown "$user_uid:0" "$root/dev/console"
chmod 0600 "$root/dev/console"
file /System/Library/CoreServices/SystemVersion.plist
printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' \
    '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">' \
    '<plist version="1.0">' \
    "<dict><key>ProductName</key><string>macOS</string><key>ProductVersion</key><string>$version</string></dict>" \
    '</plist>' > "$root/System/Library/CoreServices/SystemVersion.plist"
chown 0:0 "$root/System/Library/CoreServices/SystemVersion.plist"
chmod 0644 "$root/System/Library/CoreServices/SystemVersion.plist"
source "$(dirname "$0")/system-tools.sh"
for tool in "${system_tools[@]}"; do
    program "$tool"
    chown 0:0 "$root$tool"
    chmod 0755 "$root$tool"
done
$system_only && exit 0

# The Student component: jobs, settings, logs, data, and each brand's folder.
plist /Library/LaunchDaemons/com.quorvex.qvdaemon.plist \
    "<dict><key>Label</key><string>com.quorvex.qvdaemon</string><key>ProgramArguments</key>
<array><string>/Library/Application Support/Quorvex/qvdaemon</string></array></dict>"
plist /Library/LaunchAgents/com.quorvex.student.plist "<dict><key>Label</key><string>com.quorvex.student</string></dict>"
plist /Library/LaunchAgents/com.quorvex.qvutil.plist "<dict><key>Label</key><string>com.quorvex.qvutil</string></dict>"
file /private/var/tmp/com.quorvex.qvdaemon/cache/state.bin data
for brand in quorvex tendrake pelmora dunmarsh; do
    plist "/Library/Preferences/com.$brand.student.settings.plist" "<dict/>"
    plist "/Library/Preferences/com.$brand.teacher.plist" "<dict/>"
done
for log in qvdaemon student qvutil teacher vidovudedav; do file "/private/var/tmp/$log.log" "log"; done
file /private/var/tmp/qvkdata.bin data
file /private/var/tmp/qvkdata1.bin data
for folder in "/Library/Application Support/Quorvex" "/Library/Application Support/Tendrake/Vistrel" \
              "/Library/Application Support/Pelmora/Student" "/Library/Application Support/Dunmarsh"; do
    program "$folder/student.app/Contents/MacOS/student" 'if [ "$1" = /version ]; then echo "Quorvex Student 8.0.2 (Home)"; fi'
    for item in qvlaunch.app/Contents/Info.plist qvdaemon qvconfig README eula.pdf; do
        file "$folder/$item" x
    done
    plist "$folder/qvutil.app/Contents/Info.plist" "<dict><key>QVType</key><string>Home</string></dict>"
    file "$folder/.DS_Store"
done
program /Applications/student.app/Contents/MacOS/student

# The Teacher component of every brand, with its update archives and tests.
for folder in /Applications/Quorvex "/Applications/Tendrake Vistrel" /Applications/Pelmora/Tutorhall \
              /Applications/Dunmarsh/Benchmoor; do
    program "$folder/Teacher.app/Contents/MacOS/Teacher"
    plist "$folder/Teacher.app/Contents/Info.plist" \
        "<dict><key>CFBundleShortVersionString</key><string>8.0.2</string></dict>"
    for item in mupdate.zip mtupdate.zip student.msi teacher.msi pcupdate.zip README eula.pdf \
                Testing/TestBuilder.app/Contents/Info.plist Testing/Computers.lst Testing/HTML.lst \
                Testing/Internet.lst Testing/Math.lst "Testing/Past Simple.lst" "Testing/Verb Patterns.lst" \
                Testing/Would-Might.lst; do
        file "$folder/$item" x
    done
done

# Vido Vudedav of the two brands that ship it.
for folder in /Applications/Quorvex "/Applications/Tendrake Vistrel"; do
    program "$folder/VidoVudedav.app/Contents/MacOS/VidoVudedav"
done
plist /Library/Preferences/com.quorvex.vidovudedav.plist "<dict/>"
plist /Library/Preferences/com.tendrake.vidovudedav.plist "<dict/>"

# Installer receipts in both layouts, as the installer writes them.
for name in com.quorvex.student.setup.pkg com.quorvex.teacher.pkg com.quorvex.vidovudedav.pkg \
            com.tendrake.vidovudedav.pkg com.tendrake.student.setup.pkg; do
    file "/private/var/db/receipts/$name.bom" x
    file "/private/var/db/receipts/$name.plist" x
    chown 0:0 "$root/private/var/db/receipts/$name".{bom,plist}
    chmod 0644 "$root/private/var/db/receipts/$name".{bom,plist}
done
for id in com.quorvex.student.setup.pkg com.tendrake.student.setup.pkg com.quorvex.teacher.pkg \
          com.quorvex.vidovudedav.pkg; do
    plist "/Library/Receipts/${id%.pkg}.pkg/Contents/Info.plist" \
        "<dict><key>CFBundleIdentifier</key><string>$id</string></dict>"
done

# Chrome's policy, binary as a management tool writes it: the product's
# extension forced in beside another one.
plist /Library/Preferences/com.google.Chrome.plist "<dict>
<key>HomepageLocation</key><string>https://school.example/</string>
<key>ExtensionInstallForcelist</key><array>
<string>aaaabbbbccccddddeeeeffffgggghhhh;https://extensions.school.example/update.xml</string>
<string>pbhdlemkagiocjnfpkdbmgealhcoinjf;https://clients2.google.com/service/update2/crx</string>
</array></dict>"
python3 -c 'import plistlib, sys
with open(sys.argv[1], "rb") as f: policy = plistlib.load(f)
with open(sys.argv[1], "wb") as f: plistlib.dump(policy, f, fmt=plistlib.FMT_BINARY, sort_keys=False)' \
    "$root/Library/Preferences/com.google.Chrome.plist"
chown 0:0 "$root/Library/Preferences/com.google.Chrome.plist"
chmod 0644 "$root/Library/Preferences/com.google.Chrome.plist"

# The user's own files, which must stay.
mine "/Library/Application Support/Quorvex/My Notes.txt" "mine"
mine "/Applications/Pelmora/Tutorhall/Testing/My Quiz.lst" "mine"
mine /Library/Preferences/com.example.editor.plist "mine"
mine /private/var/tmp/somebody-else.log "mine"
folder "/Users/$user/Documents" "$user_uid" $staff 0700
mine "/Users/$user/Documents/homework.txt" "mine"
