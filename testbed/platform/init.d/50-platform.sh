#!/bin/sh
# Sandbox start: the platform's tables (/etc/mnttab, /etc/dfs, inetd.conf,
# vfstab) and a running inetd.
exec /usr/local/sbin/platform-ctl init
