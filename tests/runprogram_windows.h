// The Windows side of runprogram.h: the same Workdir, RunProgram and Exists
// on the Win32 API and std::filesystem, names in UTF-8 throughout.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <direct.h>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "port/port.h"

// mkdir as POSIX spells it; Windows has no modes.
inline int mkdir(const char *path, int)
{
    return _wmkdir(PortWide(path).c_str());
}

// A fresh, empty working directory for one test, removed afterwards.
class Workdir {
public:
    Workdir()
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::path base = fs::temp_directory_path(ec);
        unsigned n = static_cast<unsigned>(GetCurrentProcessId()) * 7919u + GetTickCount();
        for (int tries = 0; tries < 100 && dir_.empty(); tries++, n++) {
            const fs::path p = base / ("monohex_test." + std::to_string(n));
            if (fs::create_directory(p, ec))
                dir_ = p.generic_u8string();
        }
        if (dir_.empty())
            dir_ = "/nonexistent";
    }
    ~Workdir()
    {
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::u8path(dir_), ec);
        if (ec)
            fprintf(stderr, "could not remove %s\n", dir_.c_str());
    }
    Workdir(const Workdir &) = delete;
    Workdir &operator=(const Workdir &) = delete;
    std::string Path(const std::string &name) const { return dir_ + "/" + name; }
    const std::string &Dir() const { return dir_; }

private:
    std::string dir_;
};

// One argument as the C runtime's command-line parser reads it back:
// quoted when it has blanks or quotes, backslashes doubled before a quote.
inline void AppendArgument(std::wstring *cmd, const std::wstring &arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        *cmd += arg;
        return;
    }
    *cmd += L'"';
    for (size_t i = 0;; i++) {
        size_t slashes = 0;
        for (; i < arg.size() && arg[i] == L'\\'; i++)
            slashes++;
        if (i == arg.size()) {
            cmd->append(2 * slashes, L'\\');
            break;
        }
        cmd->append(arg[i] == L'"' ? 2 * slashes + 1 : slashes, L'\\');
        *cmd += arg[i];
    }
    *cmd += L'"';
}

// CR LF as LF, as a text-mode reader sees it.
inline std::string TextOf(const std::string &bytes)
{
    std::string s;
    for (size_t i = 0; i < bytes.size(); i++)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n'))
            s.push_back(bytes[i]);
    return s;
}

// Runs `exe` in `cwd` with `args`. Windows has no file size limit, so a
// `fileLimit` is refused (status -1) rather than ignored.
inline Result RunProgram(const char *exe, const std::string &cwd,
                         const std::vector<std::string> &args, long fileLimit = -1)
{
    Result r;
    if (fileLimit >= 0) {
        r.err = "RunProgram: file size limits need POSIX";
        return r;
    }
    const std::string out = cwd + "/.stdout", err = cwd + "/.stderr";
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE o = CreateFileW(PortWide(out.c_str()).c_str(), GENERIC_WRITE, share, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE e = CreateFileW(PortWide(err.c_str()).c_str(), GENERIC_WRITE, share, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, share, &inherit, OPEN_EXISTING, 0, nullptr);
    std::wstring cmd;
    AppendArgument(&cmd, PortWide(exe));
    for (const std::string &a : args) {
        cmd += L' ';
        AppendArgument(&cmd, PortWide(a.c_str()));
    }
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = o;
    si.hStdError = e;
    PROCESS_INFORMATION pi = {};
    const bool started = o != INVALID_HANDLE_VALUE && e != INVALID_HANDLE_VALUE &&
                         CreateProcessW(PortWide(exe).c_str(), &cmd[0], nullptr, nullptr, TRUE, 0,
                                        nullptr, PortWide(cwd.c_str()).c_str(), &si, &pi);
    for (HANDLE h : {o, e, in})
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    if (started) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        r.status = static_cast<int>(code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    } else {
        r.status = 127;
    }
    r.rawOut = ReadAll(out);
    r.out = TextOf(r.rawOut);
    r.err = TextOf(ReadAll(err));
    std::error_code ec;
    std::filesystem::remove(std::filesystem::u8path(out), ec);
    std::filesystem::remove(std::filesystem::u8path(err), ec);
    return r;
}

// True when something (a file, a directory, a link) has that name.
inline bool Exists(const std::string &path)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(std::filesystem::u8path(path), ec));
}
