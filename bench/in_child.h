#pragma once

// Runs one measurement in a child process of its own, so that the peak resident set
// reported is that run's alone. The child fills the measure and hands it back through
// a pipe; the parent adds the child's peak (ru_maxrss, in kB). Measure is a plain
// struct with an `ok` and a `peakKb` member; a child that cannot be started or that
// ends without a measure gives one with ok false.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <type_traits>

template <class Measure, class Work>
Measure InChildProcess(Work&& work)
{
    static_assert(std::is_trivially_copyable_v<Measure>);
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return {};
    }
    if (pid == 0) {
        close(fds[0]);
        const Measure m = work();
        if (write(fds[1], &m, sizeof m) != static_cast<ssize_t>(sizeof m))
            _exit(1);
        _exit(0);
    }
    close(fds[1]);
    Measure m;
    if (read(fds[0], &m, sizeof m) != static_cast<ssize_t>(sizeof m))
        m.ok = {};
    close(fds[0]);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    m.peakKb = usage.ru_maxrss;
    return m;
}
