// The console: every message of the three programs takes its program name,
// its escaping of names and its order after stdout from here.
#include "console.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char *consoleprog = "monohex";

// The first write error on stdout (errno), 0 while there is none.
static int consolestdouterr;

void ConsoleSetProgram(const char *name)
{
    consoleprog = name;
}

const char *ConsoleProgram()
{
    return consoleprog;
}

std::string ConsoleEscape(const std::string &text)
{
    std::string s;
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) {
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            s += hex;
        } else {
            s += ch;
        }
    }
    return s;
}

std::string ConsoleQuote(const std::string &name)
{
    return "'" + ConsoleEscape(name) + "'";
}

static void ConsoleLine(const std::string &line)
{
    ConsoleFlushStdout();
    fprintf(stderr, "%s\n", line.c_str());
}

void ConsoleWarn(const std::string &text)
{
    ConsoleLine(std::string(consoleprog) + ": warning: " + text);
}

void ConsoleFail(const std::string &text)
{
    ConsoleLine(std::string(consoleprog) + ": " + text);
}

void ConsoleNote(const std::string &text)
{
    ConsoleLine(text);
}

void ConsoleFlushStdout()
{
    errno = 0;
    const bool failed = fflush(stdout) != 0;
    // A stream that flushed itself (line by line to a terminal) and failed
    // keeps only its error mark, not the reason.
    if ((failed || ferror(stdout)) && consolestdouterr == 0)
        consolestdouterr = failed && errno != 0 ? errno : EIO;
}

int ConsoleStdoutError()
{
    return consolestdouterr;
}

static void ConsoleReportStdout()
{
    ConsoleFlushStdout();
    const int err = consolestdouterr;
    if (err != 0 && err != EPIPE)
        fprintf(stderr, "%s: cannot write standard output: %s\n", consoleprog, strerror(err));
}

void ConsoleCheckStdoutAtExit()
{
    atexit(ConsoleReportStdout);
}
