// Running the project's programs as a user does: in a working directory of
// their own, with stdout and stderr captured and the exit status kept.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures.h"

struct Result {
    int status = -1;  // the exit status, 128 + the signal for a killed program
    std::string out, err;  // on Windows with CR LF read as LF
    std::string rawOut;    // standard output byte for byte
};

#ifdef _WIN32
#include "runprogram_windows.h"
#else

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// A fresh, empty working directory for one test, removed afterwards.
class Workdir {
public:
    Workdir()
    {
        char tmpl[] = "/tmp/monohex_test.XXXXXX";
        const char *made = mkdtemp(tmpl);
        dir_ = made != nullptr ? made : "/nonexistent";
    }
    ~Workdir()
    {
        const std::string cmd = "rm -rf '" + dir_ + "'";
        if (system(cmd.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", dir_.c_str());
    }
    Workdir(const Workdir &) = delete;
    Workdir &operator=(const Workdir &) = delete;
    std::string Path(const std::string &name) const { return dir_ + "/" + name; }
    const std::string &Dir() const { return dir_; }

private:
    std::string dir_;
};

// Runs `exe` in `cwd` with `args`. With `fileLimit` the files it writes can
// grow to that many bytes and no more (a write past it fails).
inline Result RunProgram(const char *exe, const std::string &cwd,
                         const std::vector<std::string> &args, long fileLimit = -1)
{
    Result r;
    const std::string out = cwd + "/.stdout", err = cwd + "/.stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0)
            _exit(127);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
            _exit(127);
        if (fileLimit >= 0) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit lim = {static_cast<rlim_t>(fileLimit), static_cast<rlim_t>(fileLimit)};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(exe));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe, argv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = ReadAll(out);
    r.rawOut = r.out;
    r.err = ReadAll(err);
    unlink(out.c_str());
    unlink(err.c_str());
    return r;
}

// True when something (a file, a directory, a link) has that name.
inline bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

#endif
