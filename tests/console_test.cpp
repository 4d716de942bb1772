// The console module: how names are escaped, and the lines it writes on
// stderr for a warning, a failure and a continuation, after stdout's text.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "io/console.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

TEST(ConsoleEscape, ControlCharactersAsHex)
{
    const struct {
        const char *text, *shown;
    } cases[] = {
        {"plain name.bmp", "plain name.bmp"},
        {"a\x1b[31mb", "a\\x1b[31mb"},
        {"line\nbreak\ttab\r\x7f", "line\\x0abreak\\x09tab\\x0d\\x7f"},
        {"\x01", "\\x01"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
        // Bytes of other scripts pass as they are.
        {"gr\xc3\xbc\xc3\x9f.bmp", "gr\xc3\xbc\xc3\x9f.bmp"},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(ConsoleEscape(c.text), c.shown);
    }
    EXPECT_EQ(ConsoleQuote("a\nb.bmp"), "'a\\x0ab.bmp'");
}

#ifndef _WIN32

// Runs `write` with stdout and stderr both going to one temporary file, as
// they do on one terminal, and returns what the file then holds.
template <class Write>
std::string Captured(Write write)
{
    fflush(stdout);
    fflush(stderr);
    FILE *tmp = tmpfile();
    if (tmp == nullptr)
        return "(no temporary file)";
    const int out = dup(1), err = dup(2);
    dup2(fileno(tmp), 1);
    dup2(fileno(tmp), 2);
    write();
    fflush(stdout);
    fflush(stderr);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
    std::string text;
    rewind(tmp);
    int c;
    while ((c = getc(tmp)) != EOF)
        text += static_cast<char>(c);
    fclose(tmp);
    return text;
}

TEST(Console, LinesNameTheProgramAndFollowStdout)
{
    const std::string text = Captured([] {
        ConsoleSetProgram("xes2png");
        printf("on stdout, ");
        ConsoleWarn("a warning");
        printf("more ");
        ConsoleFail("a failure");
        ConsoleNote("usage: xes2png");
        ConsoleSetProgram("monohex");
    });
    EXPECT_EQ(text,
              "on stdout, xes2png: warning: a warning\n"
              "more xes2png: a failure\n"
              "usage: xes2png\n");
    EXPECT_STREQ(ConsoleProgram(), "monohex");
    EXPECT_EQ(ConsoleStdoutError(), 0);
}

#endif

}  // namespace
