/* Runs a command and writes its peak resident memory to a file.
 *
 *   maxrss OUT COMMAND [ARG...]
 *
 * Standard input, output and error pass to the command. When it ends, OUT
 * gets one line: "maxrss KIB minflt N majflt N status S", from wait4's
 * resource usage of the command alone. Built static, so that what this
 * process held when it forked (which the kernel counts in the child's peak)
 * is a few pages, not the pages of a dynamically linked tool.
 */
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: maxrss OUT COMMAND [ARG...]\n");
        return 2;
    }
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        return 2;
    }
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        perror(argv[2]);
        _exit(127);
    }
    int status = 0;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) < 0) {
        perror("wait4");
        return 2;
    }
    FILE *out = fopen(argv[1], "w");
    if (!out) {
        perror(argv[1]);
        return 2;
    }
    fprintf(out, "maxrss %ld minflt %ld majflt %ld status %d\n", ru.ru_maxrss, ru.ru_minflt,
            ru.ru_majflt, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    fclose(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
