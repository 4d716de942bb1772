// xes2png: checks an XES memory image record by record and writes the
// 576 x 455 picture it holds as a PNG preview.
//
//   xes2png [--scale N] [image.xes] [preview.png]
//
// Problems go to stdout, one a line ("image.xes:12: address 90 expected,
// found 98"), at most MAX_SHOWN of them, then one summary line. Exit 0 for a
// clean file, 1 for a file with problems, 2 for bad usage or when the input
// cannot be read or the preview cannot be written.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "io/console.h"
#include "port/port.h"
#include "xescheck.h"
#include "xespng.h"

namespace {

enum {
    EXIT_CLEAN = 0,
    EXIT_PROBLEMS = 1,
    EXIT_TROUBLE = 2,
    MAX_SHOWN = 20,  // problem lines printed; no more than the checker keeps
};

std::string UsageLine()
{
    return "usage: xes2png [--scale N] [image.xes] [preview.png]   (N from 1 to " +
           std::to_string(PREVIEW_MAX_SCALE) + ")";
}

int Usage(const std::string &why)
{
    ConsoleFail(why);
    ConsoleNote(UsageLine());
    return EXIT_TROUBLE;
}

// A scale in digits alone, from 1 to PREVIEW_MAX_SCALE.
bool ParseScale(const char *s, int *scale)
{
    int v = 0;
    for (const char *p = s; *p != '\0'; p++) {
        if (*p < '0' || *p > '9' || p - s >= 2)
            return false;
        v = v * 10 + (*p - '0');
    }
    if (*s == '\0' || v < 1 || v > PREVIEW_MAX_SCALE)
        return false;
    *scale = v;
    return true;
}

bool ReadAll(const char *path, std::string *text, int *err)
{
    FILE *f = PortOpen(path, "rb");
    if (f == nullptr) {
        *err = errno;
        return false;
    }
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text->append(buf, n);
    const bool ok = !ferror(f);
    *err = errno;
    fclose(f);
    return ok;
}

int Run(int argc, char **argv)
{
    ConsoleSetProgram("xes2png");
    ConsoleCheckStdoutAtExit();
    int scale = 1;
    const char *paths[2] = {"image.xes", "preview.png"};
    int npaths = 0;
    bool options = true;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (options && strcmp(a, "--") == 0) {
            options = false;
        } else if (options && (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0)) {
            printf("%s\n", UsageLine().c_str());
            return EXIT_CLEAN;
        } else if (options && strcmp(a, "--scale") == 0) {
            if (i + 1 >= argc)
                return Usage("--scale needs a number");
            if (!ParseScale(argv[++i], &scale))
                return Usage("bad scale " + ConsoleQuote(argv[i]));
        } else if (options && strncmp(a, "--scale=", 8) == 0) {
            if (!ParseScale(a + 8, &scale))
                return Usage("bad scale " + ConsoleQuote(a + 8));
        } else if (options && a[0] == '-' && a[1] != '\0') {
            return Usage("unknown option " + ConsoleQuote(a));
        } else if (npaths < 2) {
            paths[npaths++] = a;
        } else {
            return Usage("too many file names");
        }
    }
    const std::string input = paths[0];
    const char *output = paths[1];
    // The names as messages show them, control characters escaped.
    const std::string name = ConsoleEscape(input), output_name = ConsoleEscape(output);

    std::string text;
    int err = 0;
    if (!ReadAll(input.c_str(), &text, &err)) {
        ConsoleFail("cannot read " + name + ": " + strerror(err));
        return EXIT_TROUBLE;
    }

    const XESCheckResult r = XESCheck(text);
    const size_t shown = std::min(r.problems.size(), static_cast<size_t>(MAX_SHOWN));
    for (size_t i = 0; i < shown; i++)
        printf("%s\n", XESProblemLine(name, r.problems[i]).c_str());
    if (r.problem_count > static_cast<int64_t>(shown))
        printf("... and %" PRId64 " more\n", r.problem_count - static_cast<int64_t>(shown));
    printf("%s\n", XESSummary(name, r).c_str());

    if (r.stored == 0) {
        ConsoleFail(name + " gives no bytes of the image; " + output_name + " not written");
    } else {
        std::string why;
        if (!XESWritePNG(output, r.image.data(), scale, &why)) {
            ConsoleFail("cannot write " + output_name + ": " + why);
            return EXIT_TROUBLE;
        }
    }
    return r.problem_count == 0 ? EXIT_CLEAN : EXIT_PROBLEMS;
}

}  // namespace

PORT_MAIN(Run)
