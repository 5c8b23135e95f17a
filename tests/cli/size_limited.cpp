// size_limited BYTES PROGRAM [ARGUMENTS...]: runs the program with files
// limited to BYTES and SIGXFSZ ignored, so that a write past the limit
// fails with EFBIG, as writes fail on a full disk, and the program goes on.
#include <csignal>
#include <cstdlib>

#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc < 3)
        return 127;
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = std::strtoull(argv[1], nullptr, 10);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR)
        return 127;
    ::execv(argv[2], argv + 2);
    return 127;
}
