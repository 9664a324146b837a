// Symbol visibility of the library's public interface.
#pragma once

#define RKOSS_API __attribute__((visibility("default")))
