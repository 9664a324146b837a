// Everything of the library's public interface.
#pragma once

#include <rkoss/api.h>
#include <rkoss/context.h>
#include <rkoss/frame.h>
#include <rkoss/install_library.h>
#include <rkoss/log.h>
#include <rkoss/message_codes.h>
#include <rkoss/oss.h>
#include <rkoss/oss_listing.h>
#include <rkoss/text.h>
#include <rkoss/vorn.h>
