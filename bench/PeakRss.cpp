// Runs a command and prints its peak resident memory in KiB, as the kernel
// accounts it for the child it waits for. A small program of its own: a
// child's peak includes what it held before it started the command, so a
// fork of a large interpreter would count the interpreter.
//
//   peak_rss COMMAND [ARG...]
//
// Exits with the command's status when it fails, 2 on a usage error.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: peak_rss COMMAND [ARG...]\n");
        return 2;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("peak_rss: fork");
        return 1;
    }
    if (child == 0) {
        ::execvp(argv[1], argv + 1);
        std::perror("peak_rss: exec");
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(child, &status, 0, &usage) != child) {
        std::perror("peak_rss: wait4");
        return 1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    std::printf("%ld\n", usage.ru_maxrss);
    return 0;
}
