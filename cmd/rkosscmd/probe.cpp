#include "commands.h"
namespace rkosscmd {
int client_probe(const invocation&) {
    return 1;
}
}  // namespace rkosscmd
