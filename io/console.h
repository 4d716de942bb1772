// The console of monohex, monoprep and xes2png, written once: the program's
// name, warnings, failures, names escaped for a terminal, stdout's errors.
#pragma once

#include <string>

// The name every message starts with ("monohex"); set first thing in main.
// Until then it is "monohex".
void ConsoleSetProgram(const char *name);
const char *ConsoleProgram();

// `text` as it may be shown on a terminal: bytes below 0x20 and 0x7f are
// written as \xHH, every other byte as it is. Every file name and argument
// a message shows goes through here.
std::string ConsoleEscape(const std::string &text);

// The escaped name between single quotes, as monohex shows names: 'a.bmp'.
std::string ConsoleQuote(const std::string &name);

// One line on stderr, after flushing stdout (so that it follows what
// stdout already holds where both reach one terminal or file):
//   ConsoleWarn  "<program>: warning: <text>"
//   ConsoleFail  "<program>: <text>"
//   ConsoleNote  "<text>", a line that goes on from the one before it
void ConsoleWarn(const std::string &text);
void ConsoleFail(const std::string &text);
void ConsoleNote(const std::string &text);

// Flushes stdout and keeps its first write error: ConsoleStdoutError gives
// that errno, 0 while there was none.
void ConsoleFlushStdout();
int ConsoleStdoutError();

// Arranges that at the end of the run (exit or a return from main) stdout
// is flushed and a failed write gets one line,
//   "<program>: cannot write standard output: <reason>",
// except for a reader that has gone (EPIPE). The exit status stays as it is.
void ConsoleCheckStdoutAtExit();
