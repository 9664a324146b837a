#!/bin/sh
# The demonstration's part inside the simulated OS server: sample media, one of them on another
# host, OS services installed from them from Java (oss_add_native), then listing, server
# interfaces, a diskless client added (its files shown, its boot program fetched by TFTP), its
# time zone changed, the client booting from the server step by step, and last the client and
# one OS service deleted.
#   on-server.sh BUILD_DIR
set -eu
build=$1
. "$build/java/rkoss-java.env"
tools=/usr/lib/testbed/vorn
medium=/export/media/tembrel

echo "== Simulated OS server $(hostname), its interfaces:"
ip -4 -o addr show | awk '{ print "   " $2 "\t" $4 }'

demo() {
  "$JAVA" -XX:-UsePerfData -Drkoss.library="$RKOSS_LIBRARY" \
    -cp "$RKOSS_JAR:$RKOSS_DEMO_JAR" com.kel.wbem.tembrelprovider.osserver.demo.OsServerDemo "$@"
}

echo "== A fresh server has no OS service yet:"
demo list

echo "== Sample medium $medium: Tembrel 10 (sparc: kel4u, kel4v)"
"$tools/make-media" --quiet "$medium"
# Tembrel 9 for x86 lies on another host, which exports it over NFS.
remote_host=mediahost
remote_path=/export/tembrel9
testbed-ctl host add "$remote_host" 10.0.0.50
remote_dir=$(platform-ctl remote "$remote_host" "$remote_path")
echo "== Medium $remote_host:$remote_path: Tembrel 9 (i386: i86pc)"
"$tools/make-media" --quiet --version 9 --isa i386 "$remote_dir"

# Installed from Java: each add runs the OS service command, which mounts a remote medium,
# installs through the install library, switches NFS serving on and builds the clone area, and
# whose messages come back into the call's log. The second platform extends the first service.
demo "install:sparc.kel4u.Tembrel_10;$medium;de,fr;KELWCXall" \
  "install:sparc.kel4v.Tembrel_10;$medium;de,fr;KELWCXall" \
  "install:i386.i86pc.Tembrel_9;$remote_host:$remote_path;fr;KELWCXreq"
echo "== Clone areas, and what is left of the remote medium's mount:"
for area in /export/root/clone/*/*; do echo "   $area"; done
echo "   media mounts in /etc/mnttab: $(grep -c os_service_mnt /etc/mnttab || true)"
echo

# Clients: one on each of the server's networks, one on no network of the server, and one
# without an address (the server's own name comes back).
demo list client1=10.0.0.11 client3=192.168.5.13 faraway=172.16.0.5 noaddress

# A diskless client of Tembrel 10 for kel4u, added from Java: its root copied from the clone
# area, swap file, boot program and links, configuration, shares and boot services.
root=/export/root/client1
demo add:client1,10.0.0.11,8:0:20:a:b:c,sparc.kel4u.Tembrel_10

echo "== What the add made for client1"
echo "   $root: $(ls "$root" | tr '\n' ' ')"
echo "   $root/etc/vfstab (the rows for this client):"
grep -E '^[a-z].*:/|/dev/swap' "$root/etc/vfstab" | sed 's/^/      /'
echo "   $root/etc/sysidcfg:"
sed 's/^/      /' "$root/etc/sysidcfg"
echo "   swap: $(ls -l /export/swap/client1 | awk '{ print $1, $5, $9 }')"
echo "   /tftpboot:"
ls -l /tftpboot | awk 'NR > 1 { line = "      " $1 " " $5 " " $9; if ($10 != "") line = line " " $10 " " $11; print line }'
echo "   boot parameters: $(grep '^client1' /etc/bootparams)"
echo "   shares:"
/usr/sbin/share | sed 's/^/      /'
echo "   daemons: $(for d in mountd nfsd in.rarpd rpc.bootparamd; do
  platform-ctl daemon $d status >/dev/null 2>&1 && printf '%s ' $d; done)$(
  platform-ctl inetd status >/dev/null 2>&1 && echo inetd)"
echo

# The client's first request: its boot program, by its address in hexadecimal, from the TFTP
# server that inetd starts.
hex=$(printf '%02X%02X%02X%02X' 10 0 0 11)
echo "== TFTP: client1 (10.0.0.11) asks for $hex"
rm -f /tmp/boot.$hex
tftp -m binary 127.0.0.1 -c get "$hex" /tmp/boot.$hex
if cmp -s /tmp/boot.$hex "/tftpboot/$(readlink "/tftpboot/$hex")"; then
  echo "   got $(wc -c < /tmp/boot.$hex) bytes, the same as /tftpboot/$(readlink "/tftpboot/$hex")"
else
  echo "   the boot program did not arrive whole" >&2
  exit 1
fi
echo

# A zone the service has, then one it does not (US is a directory of zones), then a client
# that has no root on this server.
demo modify:client1:Europe/Berlin modify:client1:US modify:client2:GMT
echo "== $root/etc/default/init now:"
sed 's/^/   /' "$root/etc/default/init"
echo

# The client itself, on the server's network with its Ethernet address: RARP, TFTP, the boot
# parameters, its root over NFS read-write and /usr read-only, as its firmware and early boot
# go through them (it reads the zone just set).
echo "== client1 boots from the server:"
testbed-ctl client boot client1 --ether 8:0:20:a:b:c --arch kel4u | sed 's/^/   /'
echo

# The OS service is refused while client1 uses it; once the client is deleted, it goes with its
# clone areas, and Tembrel 9 is what is left.
demo delete-service:sparc.all.Tembrel_10
demo delete-client:client1:10.0.0.11
echo "== After the client's delete: $root $(test -e $root && echo is still there || echo is gone)," \
  "/export/swap/client1 $(test -e /export/swap/client1 && echo is still there || echo is gone)," \
  "/tftpboot/$hex $(test -L /tftpboot/$hex && echo is still there || echo is gone)"
demo delete-service:sparc.all.Tembrel_10 list
echo "== Clone areas left:"
for area in /export/root/clone/*/*; do echo "   $area"; done
