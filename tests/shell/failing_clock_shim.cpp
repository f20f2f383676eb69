// Preloaded into the built program, makes one reading of CLOCK_REALTIME fail:
// the one numbered (from 1) by ARRAYS_VS_CLASSES_FAILING_CLOCK_READING. Every
// other reading, the calendar time's included, goes to the kernel unchanged and
// leaves errno at ERANGE, as a successful call may: a failure reported after a
// later reading must name its own error, not whatever errno holds by then.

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
    const auto status = static_cast<int>(syscall(SYS_clock_gettime, clock, now));
    if (status == 0) {
        errno = ERANGE;
    }
    return status;
}

// Read by the program between the start instant and its first use, so that a
// failed start instant is reported after a successful reading. Not numbered.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" std::time_t time(std::time_t* out)
{
    timespec now{};
    if (syscall(SYS_clock_gettime, CLOCK_REALTIME, &now) != 0) {
        return -1;
    }
    errno = ERANGE;
    if (out != nullptr) {
        *out = now.tv_sec;
    }
    return now.tv_sec;
}
