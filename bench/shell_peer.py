#!/usr/bin/env python3
"""Writes the shell peer of one /uninstall: a plain sh script that does what
the tool's /plan lists for a system, in the same order, the way a script
would: each program run and waited for, each item taken with rm -rf, each
empty folder with rmdir, the refresh started and not waited for. It skips
the policy's rewrite, so it does a little less than the tool.

    shell_peer.py ROOT < plan > peer.sh
"""
import shlex
import sys

root = sys.argv[1]
out = ["#!/bin/sh"]
for line in sys.stdin:
    if line.startswith("#") or not line.strip():
        continue
    action, *words = shlex.split(line)
    if action == "run":
        out.append(shlex.join([root + words[0]] + words[1:]) + " >/dev/null 2>&1")
    elif action == "start":
        out.append(shlex.join([root + words[0]] + words[1:]) + " >/dev/null 2>&1 &")
    elif action == "delete":
        out.append("rm -rf " + shlex.quote(root + words[0]))
    elif action == "remove-empty-folder":
        # Finder's .DS_Store doesn't keep a folder, for the tool either.
        folder = shlex.quote(root + words[0])
        out.append(f"rm -f {folder}/.DS_Store; rmdir {folder} 2>/dev/null")
print("\n".join(out))
