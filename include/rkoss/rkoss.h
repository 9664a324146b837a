// Everything of the library's public interface.
#pragma once

#include <rkoss/api.h>
#include <rkoss/boot_files.h>
#include <rkoss/client.h>
#include <rkoss/client_root.h>
#include <rkoss/client_modify.h>
#include <rkoss/command_runner.h>
#include <rkoss/context.h>
#include <rkoss/frame.h>
#include <rkoss/host_mount.h>
#include <rkoss/install_library.h>
#include <rkoss/jni_bridge.h>
#include <rkoss/line_edit.h>
#include <rkoss/log.h>
#include <rkoss/log_stream.h>
#include <rkoss/message_codes.h>
#include <rkoss/netcomputer.h>
#include <rkoss/netif.h>
#include <rkoss/oss.h>
#include <rkoss/oss_listing.h>
#include <rkoss/sharing.h>
#include <rkoss/table_engine.h>
#include <rkoss/text.h>
#include <rkoss/validation.h>
#include <rkoss/vorn.h>
#include <rkoss/wrappers.h>
