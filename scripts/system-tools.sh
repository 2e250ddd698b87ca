# The system tools the uninstaller starts, each at its fixed launch path.
system_tools=(/usr/bin/killall /bin/launchctl /usr/bin/su /usr/bin/profiles /usr/bin/defaults)
