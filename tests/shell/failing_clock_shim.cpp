// Preloaded into the built program, makes one reading of CLOCK_REALTIME fail:
// the one numbered (from 1) by ARRAYS_VS_CLASSES_FAILING_CLOCK_READING. Every
// other reading goes to the kernel unchanged.

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

long realtime_readings = 0;

} // namespace

// The C library declares it with reserved names for the parameters.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int clock_gettime(clockid_t clock, timespec* now)
{
    if (clock == CLOCK_REALTIME) {
        const char* const failing = std::getenv("ARRAYS_VS_CLASSES_FAILING_CLOCK_READING");
        if (failing != nullptr && ++realtime_readings == std::atol(failing)) {
            errno = EINVAL;
            return -1;
        }
    }
    return static_cast<int>(syscall(SYS_clock_gettime, clock, now));
}
