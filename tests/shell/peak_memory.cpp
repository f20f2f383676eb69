// Runs a command and writes to a file the most memory it held resident at once, in KiB,
// as the kernel counted it for that process alone; exits with the command's status.
// Usage: peak_memory FILE COMMAND [ARGUMENT...]

#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fputs("usage: peak_memory FILE COMMAND [ARGUMENT...]\n", stderr);
        return EXIT_FAILURE;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("peak_memory: fork");
        return EXIT_FAILURE;
    }
    if (child == 0) {
        execvp(argv[2], argv + 2);
        std::perror(argv[2]);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) {
        std::perror("peak_memory: wait4");
        return EXIT_FAILURE;
    }
    std::FILE* const out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return EXIT_FAILURE;
    }
    // glibc declares the field inside an anonymous union.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-union-access)
    const bool written = std::fprintf(out, "%ld\n", usage.ru_maxrss) >= 0;
    if (std::fclose(out) != 0 || !written) {
        std::perror(argv[1]);
        return EXIT_FAILURE;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
