#!/bin/sh
# The demonstration's part inside the simulated OS server: a sample medium, OS services
# installed from it with their clone areas, then the Java program on the library: listing,
# server interfaces, a client's time zone changed, and last the client and one OS service
# deleted.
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

echo "== Sample medium $medium: Tembrel 10 (sparc: kel4u, kel4v), Tembrel 9 (i386: i86pc)"
"$tools/make-media" --quiet "$medium"
"$tools/make-media" --quiet --version 9 --isa i386 "$medium"

echo "== Installing OS services from it, with their clone areas"
"$tools/install-service" -d "$medium" -l de -l fr -m KELWCXall --clone \
  sparc.kel4u.Tembrel_10 sparc.kel4v.Tembrel_10
"$tools/install-service" -d "$medium" -l fr -m KELWCXreq --clone i386.i86pc.Tembrel_9
for area in /export/root/clone/*/*; do echo "   $area"; done
echo

# Clients: one on each of the server's networks, one on no network of the server, and one
# without an address (the server's own name comes back).
demo list client1=10.0.0.11 client3=192.168.5.13 faraway=172.16.0.5 noaddress

# A diskless client of Tembrel 10 for kel4u, as client add leaves it: its root copied from the
# clone area, its mount table mounting its root and the service's /usr from this server.
service=/export/exec/Tembrel_10_sparc.all
root=/export/root/client1
echo "== Client root $root, made from the clone area of sparc.kel4u.Tembrel_10"
cp -a /export/root/clone/Tembrel_10/kel4u "$root"
printf '%s\t-\t/\tnfs\t-\tno\trw\n%s\t-\t/usr\tnfs\t-\tyes\tro\n' \
  "$(hostname):$root" "$(hostname):$service/usr" >>"$root/etc/vfstab"
echo "   $root/etc/vfstab:"
sed 's/^/      /' "$root/etc/vfstab"
echo "   $root/etc/default/init:"
sed 's/^/      /' "$root/etc/default/init"
echo "   time zones of the service: $(cd "$service/usr/share/lib/zoneinfo" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')"
echo

# A zone the service has, then one it does not (US is a directory of zones), then a client
# that has no root on this server.
demo modify:client1:Europe/Berlin modify:client1:US modify:client2:GMT
echo "== $root/etc/default/init now:"
sed 's/^/   /' "$root/etc/default/init"
echo

# Client add shares the root at boot too; the share table names the client of the root.
echo "share -F nfs -o rw=client1,root=client1 $root" >>/etc/dfs/dfstab
# The OS service is refused while client1 uses it; once the client is deleted, it goes with its
# clone areas, and Tembrel 9 is what is left.
demo delete-service:sparc.all.Tembrel_10
demo delete-client:client1:10.0.0.11
demo delete-service:sparc.all.Tembrel_10 list
echo "== Clone areas left:"
for area in /export/root/clone/*/*; do echo "   $area"; done
