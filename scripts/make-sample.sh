#!/usr/bin/env bash
# Lays out, under DIR, a Mac with every component of every brand installed,
# a few files of the user's own among them, and stand-in programs at every
# launch path the uninstaller uses. Each stand-in appends the command it got
# (target path and arguments, "|" between them) to DIR/.commands.
#
#   make-sample.sh DIR [PRODUCT_VERSION]
set -euo pipefail
root=$(realpath "$1")
version=${2:-14.1}

file() { mkdir -p "$root$(dirname "$1")"; printf '%s' "${2:-}" > "$root$1"; }
standin() {
    file "$1" "#!/bin/sh
line=\"\${0#$root}\"
for a in \"\$@\"; do line=\"\$line|\$a\"; done
printf '%s\n' \"\$line\" >> '$root/.commands'
"
    chmod 755 "$root$1"
}
plist() {  # path, then the XML inside <plist>
    file "$1" "<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">
<plist version=\"1.0\">
$2
</plist>
"
}

# The system.
plist /System/Library/CoreServices/SystemVersion.plist \
    "<dict><key>ProductName</key><string>macOS</string><key>ProductVersion</key><string>$version</string></dict>"
source "$(dirname "$0")/system-tools.sh"
for tool in "${system_tools[@]}"; do
    standin "$tool"
done
file /dev/console
chown "$(id -u nobody)" "$root/dev/console" 2>/dev/null || true

# The Student component: jobs, settings, logs, data, and each brand's folder.
plist /Library/LaunchDaemons/com.quorvex.qvdaemon.plist \
    "<dict><key>Label</key><string>com.quorvex.qvdaemon</string><key>ProgramArguments</key>
<array><string>/Library/Application Support/Quorvex/qvdaemon</string></array></dict>"
plist /Library/LaunchAgents/com.quorvex.student.plist "<dict><key>Label</key><string>com.quorvex.student</string></dict>"
plist /Library/LaunchAgents/com.quorvex.qvutil.plist "<dict><key>Label</key><string>com.quorvex.qvutil</string></dict>"
file /var/tmp/com.quorvex.qvdaemon/cache/state.bin data
for brand in quorvex tendrake pelmora dunmarsh; do
    plist "/Library/Preferences/com.$brand.student.settings.plist" "<dict/>"
    plist "/Library/Preferences/com.$brand.teacher.plist" "<dict/>"
done
for log in qvdaemon student qvutil teacher vidovudedav; do file "/var/tmp/$log.log" "log"; done
file /var/tmp/qvkdata.bin data
file /var/tmp/qvkdata1.bin data
for folder in "/Library/Application Support/Quorvex" "/Library/Application Support/Tendrake/Vistrel" \
              "/Library/Application Support/Pelmora/Student" "/Library/Application Support/Dunmarsh"; do
    standin "$folder/student.app/Contents/MacOS/student"
    for item in qvlaunch.app/Contents/Info.plist qvdaemon qvconfig qvutil.app/Contents/Info.plist README eula.pdf; do
        file "$folder/$item" x
    done
    file "$folder/.DS_Store"
done
standin /Applications/student.app/Contents/MacOS/student

# The Teacher component of every brand, with its update archives and tests.
for folder in /Applications/Quorvex "/Applications/Tendrake Vistrel" /Applications/Pelmora/Tutorhall \
              /Applications/Dunmarsh/Benchmoor; do
    standin "$folder/Teacher.app/Contents/MacOS/Teacher"
    for item in mupdate.zip mtupdate.zip student.msi teacher.msi pcupdate.zip README eula.pdf \
                Testing/TestBuilder.app/Contents/Info.plist Testing/Computers.lst Testing/HTML.lst \
                Testing/Internet.lst Testing/Math.lst "Testing/Past Simple.lst" "Testing/Verb Patterns.lst" \
                Testing/Would-Might.lst; do
        file "$folder/$item" x
    done
done

# Vido Vudedav of the two brands that ship it.
for folder in /Applications/Quorvex "/Applications/Tendrake Vistrel"; do
    file "$folder/VidoVudedav.app/Contents/MacOS/VidoVudedav" x
done
plist /Library/Preferences/com.quorvex.vidovudedav.plist "<dict/>"
plist /Library/Preferences/com.tendrake.vidovudedav.plist "<dict/>"

# Installer receipts in both layouts.
for name in com.quorvex.student.setup.pkg com.quorvex.teacher.pkg com.quorvex.vidovudedav.pkg \
            com.tendrake.vidovudedav.pkg com.tendrake.student.setup.pkg; do
    file "/private/var/db/receipts/$name.bom" x
    file "/private/var/db/receipts/$name.plist" x
done
for id in com.quorvex.student.setup.pkg com.tendrake.student.setup.pkg com.quorvex.teacher.pkg \
          com.quorvex.vidovudedav.pkg; do
    plist "/Library/Receipts/${id%.pkg}.pkg/Contents/Info.plist" \
        "<dict><key>CFBundleIdentifier</key><string>$id</string></dict>"
done

# Chrome's policy: the product's extension forced in beside another one.
plist /Library/Preferences/com.google.Chrome.plist "<dict>
<key>HomepageLocation</key><string>https://school.example/</string>
<key>ExtensionInstallForcelist</key><array>
<string>aaaabbbbccccddddeeeeffffgggghhhh;https://extensions.school.example/update.xml</string>
<string>pbhdlemkagiocjnfpkdbmgealhcoinjf;https://clients2.google.com/service/update2/crx</string>
</array></dict>"
if command -v plistutil >/dev/null; then
    plistutil -i "$root/Library/Preferences/com.google.Chrome.plist" -o "$root/chrome.bin"
    mv "$root/chrome.bin" "$root/Library/Preferences/com.google.Chrome.plist"
fi

# The user's own files, which must stay.
file "/Library/Application Support/Quorvex/My Notes.txt" "mine"
file "/Applications/Pelmora/Tutorhall/Testing/My Quiz.lst" "mine"
file /Library/Preferences/com.example.editor.plist "mine"
file /var/tmp/somebody-else.log "mine"
