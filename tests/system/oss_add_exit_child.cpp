// A stand-in for the OS service command at the moment the install family gives up on the
// process: it mounts the remote medium given as its argument as the add's checks do, with its
// log in raw stream mode on standard output, inside the operation frame, and then the family
// calls its cleanup_and_exit callback (the process lives on and the operation fails), or (with
// a second argument "kill") it is killed by a signal. Exits with the operation's result.
#include <rkoss/context.h>
#include <rkoss/frame.h>
#include <rkoss/oss.h>
#include <rkoss/oss_add.h>
#include <rkoss/vorn.h>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
    using namespace rkoss;
    if (argc != 2 && argc != 3) return 3;
    rk_mgmt_context context;
    rk_mgmt_context_init(&context);
    rk_mgmt_context_sethost(&context, "osserver");
    rk_mgmt_context_setlograwfp(&context, stdout);
    rk_oss service;
    rk_oss_init(&service);
    rk_parse_platform_spec(&service, "sparc.kel4u.Tembrel_10");
    rk_parse_media_path(&service, argv[1]);
    rk_frame_steps steps;
    const int result = rk_run_operation(&context, steps, [&] {
        if (verify_oss_add_data(&service, &context) != 0 ||
            verify_remote_media(&service, RK_MEDIA_MNT_DIR, &context) != 0)
            return 1;
        if (argc == 3) ::raise(SIGKILL);
        cleanup_and_exit(1);
        return 0;
    });
    return result == 0 ? 0 : 1;
}
