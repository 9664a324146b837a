// Where the simulated platform keeps its tables and the testbed keeps the
// things that stand in for other machines and for disks.
#pragma once

namespace testbed::platform {

inline constexpr const char* kMnttab = "/etc/mnttab";
inline constexpr const char* kSharetab = "/etc/dfs/sharetab";
inline constexpr const char* kDfstab = "/etc/dfs/dfstab";
inline constexpr const char* kVfstab = "/etc/vfstab";
inline constexpr const char* kInetdConf = "/etc/inet/inetd.conf";
inline constexpr const char* kEthers = "/etc/ethers";
inline constexpr const char* kBootparams = "/etc/bootparams";
// The release and architecture the system information call reports ("release R",
// "architecture A").
inline constexpr const char* kSysinfo = "/etc/sysinfo";
// <kUtilRoot>/<arch> holds the autoclient package and install tool of an architecture.
inline constexpr const char* kUtilRoot = "/util";

// Testbed state inside the sandbox.
inline constexpr const char* kStateRoot = "/var/lib/testbed";
// <kRemoteRoot>/<host>/<path> is what host exports as <path> over NFS.
inline constexpr const char* kRemoteRoot = "/var/lib/testbed/remote";
// <kDeviceRoot><device path> is the content of a disk or CD device, and
// <kDeviceRoot><device path>.fstype names its file system type.
inline constexpr const char* kDeviceRoot = "/var/lib/testbed/devices";
// <kDaemonState>/<name>.fail makes the daemon fail at start.
inline constexpr const char* kDaemonState = "/var/lib/testbed/daemons";
// Programs that a test may install on the server (optional packages).
inline constexpr const char* kStash = "/usr/lib/testbed/platform";

inline constexpr const char* kConfigTftpRecords = "/var/sadm/system/config_tftp";
inline constexpr const char* kQlsetupTool = "/opt/KELWqlse/bin/admqlsetup";
inline constexpr const char* kQlsetupTable = "/var/opt/KELWqlse/dhcp_clients";

}  // namespace testbed::platform
