// monoprep: any picture to what the board shows, written as the board's BMP,
// as image.xes or as a PNG preview. The command line, the run, the messages.
//
//   monoprep [options] <picture> <output>...
//   monoprep [options] --out-dir DIR <picture>...
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "decode.h"
#include "io/console.h"
#include "outputs.h"
#include "port/port.h"
#include "prep/prep.h"
#include "xes/xes.h"

#ifndef MONOPREP_VERSION
#define MONOPREP_VERSION "unknown"
#endif

namespace {

// Exit statuses. When several pictures of a batch fail in different ways,
// the highest applies.
enum {
    EXIT_OK = 0,
    EXIT_PICTURE = 1,  // a picture could not be read or decoded
    EXIT_USAGE = 2,    // the command line is wrong
    EXIT_OUTPUT = 3,   // an output could not be written
};

const char *const USAGE =
    "usage: monoprep [options] <picture> <output>...\n"
    "       monoprep [options] --out-dir DIR [--kind LIST] <picture>...\n";

const char *const HELP =
    "Turns a picture (PNG, JPEG, GIF, WebP, BMP, PBM/PGM/PPM/PAM) into what the\n"
    "576 x 455 one-bit board shows. Each output's extension chooses its kind:\n"
    "  .bmp  the board's BMP, for monohex\n"
    "  .xes  the memory image, as monohex writes it from that BMP\n"
    "  .png  the board's pixels as a 1-bit PNG, xes2png's preview (see --scale)\n"
    "The picture '-' is read from standard input; the output '-' is standard\n"
    "output, in the kind --kind gives (a BMP or PNG never to a terminal).\n"
    "A long option may be shortened to a prefix that no other option starts\n"
    "with. An option the chosen --dither method does not use gets a warning.\n"
    "\n"
    "Geometry (one of --fit, --fill and --stretch):\n"
    "      --fit              keep the aspect ratio, with a border (default)\n"
    "      --fill             keep the aspect ratio, cover the board, crop the centre\n"
    "      --stretch          stretch to 576 x 455\n"
    "  -b, --background C     white (default) or black: the border and what\n"
    "                         transparent pixels show\n"
    "  -r, --rotate D         0, 90, 180 or 270 degrees clockwise, after the EXIF\n"
    "                         orientation\n"
    "  -m, --mirror           mirror left to right, after the rotation\n"
    "Tone:\n"
    "      --brightness N     -100 to 100 (default 0)\n"
    "      --contrast N       -100 to 100 (default 0)\n"
    "      --gamma G          0.1 to 10 (default 1; above 1 lightens)\n"
    "      --normalize        stretch the tones: the darkest and lightest 0.5 %\n"
    "                         become black and white\n"
    "  -i, --invert           swap black and white\n"
    "Dithering:\n"
    "  -d, --dither M         auto (default: text, drawings and screens crisp,\n"
    "                         photos and gradients by dbs), dbs (a search for the\n"
    "                         closest look), fs (Floyd-Steinberg), atkinson,\n"
    "                         stucki, bayer (8 x 8 ordered) or none\n"
    "  -t, --threshold N      0 to 255: the grey from which --dither none gives\n"
    "                         white (default: half way between the local ink and\n"
    "                         paper); alone it selects --dither none, and the\n"
    "                         other methods ignore it\n"
    "Outputs:\n"
    "  -s, --scale N          enlarge the PNG N times, 1 to 16 (default 1)\n"
    "  -o, --out-dir DIR      take each argument as a picture, write DIR/NAME.KIND;\n"
    "                         DIR is made when it is missing (one level)\n"
    "  -k, --kind LIST        the kinds --out-dir writes, e.g. xes,bmp (default xes);\n"
    "                         without --out-dir, the kind of an output whose name has\n"
    "                         none of the three extensions (a device, '-')\n"
    "Limits and information:\n"
    "      --max-pixels N     refuse a picture of more than N pixels (default\n"
    "                         100000000; a suffix M counts millions)\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version and exit\n"
    "\n"
    "Exit status: 0 when every output is written, 1 when a picture cannot be\n"
    "read or decoded, 2 for a wrong command line, 3 when an output cannot be\n"
    "written. A batch goes on past a bad picture; the highest status applies.\n"
    "An output that is one of the pictures is refused (status 2).\n"
    "Limits: --max-pixels; 500 scans of a progressive JPEG; 1 GiB through a pipe.\n";

struct Settings {
    PrepOptions prep;
    int scale = 1;
    DecodeRequest limits;
    std::string out_dir;
    std::vector<OutputKind> kinds{OUTPUT_XES};
    bool kind_given = false;  // --kind: also the kind of an output named without .bmp/.xes/.png
    std::string dither_name;  // as --dither gave it, "" when not given
    std::vector<std::string> args;
};

// A message about the command line, then the pointer to --help.
int Usage(const std::string &why)
{
    ConsoleFail(why);
    ConsoleNote("Try 'monoprep --help' for more information.");
    return EXIT_USAGE;
}

// A whole decimal number in lo..hi, with an optional sign.
bool ParseInt(const char *s, long lo, long hi, long *out)
{
    errno = 0;
    char *end = nullptr;
    const long v = strtol(s, &end, 10);
    if (errno != 0 || end == s || *end != '\0' || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

// A decimal number with at most two places after the point, as hundredths,
// read exactly (no floating point, so every machine reads the same value).
bool ParseHundredths(const char *s, long *out)
{
    long whole = 0, frac = 0;
    int places = 0;
    const char *p = s;
    if (*p < '0' || *p > '9') {
        if (*p != '.')
            return false;
    }
    for (; *p >= '0' && *p <= '9'; p++) {
        whole = whole * 10 + (*p - '0');
        if (whole > 1000000)
            return false;
    }
    if (*p == '.') {
        for (p++; *p >= '0' && *p <= '9'; p++) {
            if (++places > 2)
                return false;
            frac = frac * 10 + (*p - '0');
        }
        if (places == 0 && p - s == 1)
            return false;
    }
    if (*p != '\0' || p == s)
        return false;
    if (places == 1)
        frac *= 10;
    *out = whole * 100 + frac;
    return true;
}

bool ParsePixels(const char *s, int64_t *out)
{
    std::string t(s);
    int64_t unit = 1;
    if (!t.empty() && (t.back() == 'M' || t.back() == 'm')) {
        unit = 1000000;
        t.pop_back();
    }
    long v;
    if (t.empty() || !ParseInt(t.c_str(), 1, 1000000000000L / unit, &v))
        return false;
    *out = v * unit;
    return true;
}

// ---------------------------------------------------------------- options

// What an option does with its value (empty for an option that takes
// none); false for a value it does not take.
using OptionSet = bool (*)(const std::string &value, Settings *s);

// One command-line option. A whole number in lo..hi goes to *number(s);
// any other value, and an option without one, goes through `set`.
struct Option {
    const char *name;          // the long form, without "--"
    char letter;               // the short form, 0 for none
    bool takes_value;
    bool stops;                // --help, --version: the run ends once it is set
    int lo, hi;                // a whole number's range
    int *(*number)(Settings *s);
    OptionSet set;
    const char *takes;         // for a bad value: "--NAME TAKES, not 'VALUE'"
    const char *group;         // options of one group exclude each other
};

template <PrepGeometry G>
bool SetGeometry(const std::string &, Settings *s)
{
    s->prep.geometry = G;
    return true;
}

bool SetKinds(const std::string &list, Settings *s)
{
    s->kinds.clear();
    s->kind_given = true;
    size_t at = 0;
    for (;;) {
        const size_t comma = list.find(',', at);
        OutputKind k;
        if (!OutputKindByName(list.substr(at, comma == std::string::npos ? comma : comma - at), &k))
            return false;
        s->kinds.push_back(k);
        if (comma == std::string::npos)
            return true;
        at = comma + 1;
    }
}

constexpr Option OPTIONS[] = {
    {"fit", 0, false, false, 0, 0, nullptr, SetGeometry<PREP_FIT>, "", "geometry"},
    {"fill", 0, false, false, 0, 0, nullptr, SetGeometry<PREP_FILL>, "", "geometry"},
    {"stretch", 0, false, false, 0, 0, nullptr, SetGeometry<PREP_STRETCH>, "", "geometry"},
    {"background", 'b', true, false, 0, 0, nullptr,
     [](const std::string &v, Settings *s) {
         s->prep.background_black = v == "black";
         return v == "white" || v == "black";
     },
     "takes white or black", nullptr},
    {"rotate", 'r', true, false, 0, 0, nullptr,
     [](const std::string &v, Settings *s) {
         long d;
         if (!ParseInt(v.c_str(), 0, 270, &d) || d % 90 != 0)
             return false;
         s->prep.rotate = static_cast<int>(d);
         return true;
     },
     "takes 0, 90, 180 or 270", nullptr},
    {"mirror", 'm', false, false, 0, 0, nullptr,
     [](const std::string &, Settings *s) {
         s->prep.mirror = true;
         return true;
     },
     "", nullptr},
    {"brightness", 0, true, false, -100, 100, [](Settings *s) { return &s->prep.brightness; }, nullptr, nullptr,
     nullptr},
    {"contrast", 0, true, false, -100, 100, [](Settings *s) { return &s->prep.contrast; }, nullptr, nullptr,
     nullptr},
    {"gamma", 0, true, false, 0, 0, nullptr,
     [](const std::string &v, Settings *s) {
         long g;
         if (!ParseHundredths(v.c_str(), &g) || g < 10 || g > 1000)
             return false;
         s->prep.gamma = static_cast<int>(g);
         return true;
     },
     "takes a number from 0.1 to 10 (at most two decimals)", nullptr},
    {"normalize", 0, false, false, 0, 0, nullptr,
     [](const std::string &, Settings *s) {
         s->prep.normalize = true;
         return true;
     },
     "", nullptr},
    {"invert", 'i', false, false, 0, 0, nullptr,
     [](const std::string &, Settings *s) {
         s->prep.invert = true;
         return true;
     },
     "", nullptr},
    {"dither", 'd', true, false, 0, 0, nullptr,
     [](const std::string &v, Settings *s) {
         s->dither_name = v;
         return PrepDitherByName(v, &s->prep.dither);
     },
     "takes auto, dbs, fs, atkinson, stucki, bayer or none", nullptr},
    {"threshold", 't', true, false, 0, 255, [](Settings *s) { return &s->prep.threshold; }, nullptr, nullptr,
     nullptr},
    {"scale", 's', true, false, 1, PREVIEW_MAX_SCALE, [](Settings *s) { return &s->scale; }, nullptr, nullptr,
     nullptr},
    {"out-dir", 'o', true, false, 0, 0, nullptr,
     [](const std::string &v, Settings *s) {
         s->out_dir = v;
         return !v.empty();
     },
     "needs a folder", nullptr},
    {"kind", 'k', true, false, 0, 0, nullptr, SetKinds, "takes a list of bmp, xes and png", nullptr},
    {"max-pixels", 0, true, false, 0, 0, nullptr,
     [](const std::string &v, Settings *s) { return ParsePixels(v.c_str(), &s->limits.max_pixels); },
     "takes a positive number of pixels (e.g. 50000000 or 50M)", nullptr},
    {"help", 'h', false, true, 0, 0, nullptr,
     [](const std::string &, Settings *) {
         printf("%s\n%s", USAGE, HELP);
         return true;
     },
     "", nullptr},
    {"version", 'V', false, true, 0, 0, nullptr,
     [](const std::string &, Settings *) {
         printf("monoprep %s\n", MONOPREP_VERSION);
         return true;
     },
     "", nullptr},
};

// The options that only some dithering methods use, each with those
// methods (a bit per PrepDither): given with another, the option gets a
// warning. An option not listed here matters to every method.
constexpr struct {
    const char *option;
    unsigned methods;
} METHOD_USES[] = {
    {"threshold", 1u << PREP_DITHER_NONE},
};

// The options given so far, for the rules between them.
using Given = std::vector<const Option *>;

bool WasGiven(const Given &given, const char *name)
{
    for (const Option *o : given)
        if (strcmp(o->name, name) == 0)
            return true;
    return false;
}

// The option that `arg`'s long form `written` (the part before any '=')
// names: its name, or a prefix of one name only, as getopt_long takes
// them. NULL with *why set when it names none or more than one.
const Option *FindLong(const std::string &arg, const std::string &written, std::string *why)
{
    const std::string name = written.substr(2);
    std::vector<const Option *> found;
    for (const Option &o : OPTIONS) {
        if (name == o.name)
            return &o;
        if (!name.empty() && strncmp(o.name, name.c_str(), name.size()) == 0)
            found.push_back(&o);
    }
    if (found.size() == 1)
        return found[0];
    if (found.empty()) {
        *why = "unknown option " + ConsoleQuote(arg);
        return nullptr;
    }
    std::string list;
    for (const Option *o : found)
        list += (list.empty() ? "--" : ", --") + std::string(o->name);
    *why = "ambiguous option " + ConsoleQuote(written) + " (" + list + ")";
    return nullptr;
}

const Option *FindShort(char letter)
{
    for (const Option &o : OPTIONS)
        if (o.letter != 0 && o.letter == letter)
            return &o;
    return nullptr;
}

// Applies option `o` with `value` to *s. Returns -1 to go on, or the exit status.
int Apply(const Option &o, const std::string &value, Settings *s, Given *given)
{
    for (const Option *g : *given)
        if (o.group != nullptr && g->group != nullptr && strcmp(o.group, g->group) == 0 && g != &o)
            return Usage(std::string("--") + g->name + " and --" + o.name + " cannot be given together: " +
                         "give one " + o.group + " option");
    std::string takes = o.takes != nullptr ? o.takes : "";
    bool ok;
    if (o.number != nullptr) {
        long v = 0;
        ok = ParseInt(value.c_str(), o.lo, o.hi, &v);
        if (ok)
            *o.number(s) = static_cast<int>(v);
        takes = "takes a whole number from " + std::to_string(o.lo) + " to " + std::to_string(o.hi);
    } else {
        ok = o.set(value, s);
    }
    if (!ok)
        return Usage(std::string("--") + o.name + " " + takes +
                     (value.empty() ? "" : ", not " + ConsoleQuote(value)));
    given->push_back(&o);
    return o.stops ? EXIT_OK : -1;
}

// A long option at argv[*i] ("--name", "--name=value" or "--name" and its
// value as the next argument). Returns -1 to go on, or the exit status.
int ParseLong(int argc, char **argv, int *i, Settings *s, Given *given)
{
    const std::string arg = argv[*i];
    const size_t eq = arg.find('=');
    const std::string written = arg.substr(0, eq);
    std::string why;
    const Option *o = FindLong(arg, written, &why);
    if (o == nullptr)
        return Usage(why);
    if (!o->takes_value && eq != std::string::npos)
        return Usage("option " + ConsoleQuote(written) + " takes no value");
    if (!o->takes_value || eq != std::string::npos)
        return Apply(*o, eq == std::string::npos ? "" : arg.substr(eq + 1), s, given);
    if (*i + 1 >= argc)
        return Usage("option " + ConsoleQuote(written) + " needs a value");
    return Apply(*o, argv[++*i], s, given);
}

// Short options at argv[*i], several in one argument ("-mi"); the value of
// the last may follow it at once ("-s2") or as the next argument.
int ParseShort(int argc, char **argv, int *i, Settings *s, Given *given)
{
    const char *arg = argv[*i];
    for (const char *p = arg + 1; *p != '\0'; p++) {
        const std::string written = std::string("-") + *p;
        const Option *o = FindShort(*p);
        if (o == nullptr)
            return Usage("unknown option " + ConsoleQuote(written));
        int status;
        if (!o->takes_value)
            status = Apply(*o, "", s, given);
        else if (p[1] != '\0')
            return Apply(*o, p + 1, s, given);
        else if (*i + 1 >= argc)
            return Usage("option " + ConsoleQuote(written) + " needs a value");
        else
            return Apply(*o, argv[++*i], s, given);
        if (status >= 0)
            return status;
    }
    return -1;
}

// Reads the options into *s, in the order given, wherever they stand among
// the pictures and outputs; "--" ends them. Returns -1 to go on, or the
// exit status.
int ParseCommandLine(int argc, char **argv, Settings *s)
{
    Given given;
    bool options = true;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (!options || a[0] != '-' || a[1] == '\0') {
            s->args.push_back(a);
            continue;
        }
        if (strcmp(a, "--") == 0) {
            options = false;
            continue;
        }
        const int status = a[1] == '-' ? ParseLong(argc, argv, &i, s, &given) : ParseShort(argc, argv, &i, s, &given);
        if (status >= 0)
            return status;
    }
    if (WasGiven(given, "threshold") && !WasGiven(given, "dither"))
        s->prep.dither = PREP_DITHER_NONE;
    for (const auto &u : METHOD_USES)
        if (WasGiven(given, u.option) && (u.methods & 1u << s->prep.dither) == 0)
            ConsoleWarn(std::string("--") + u.option + " is ignored by " +
                        (s->dither_name.empty() ? "the default --dither"
                                                : "--dither " + ConsoleEscape(s->dither_name)));
    return -1;
}

// Decodes one picture and writes each of its outputs. Returns the status.
int Convert(const std::string &picture, const std::vector<std::string> &outputs,
            const Settings &s)
{
    DecodeRequest req = s.limits;
    req.options = &s.prep;
    PrepPicture pic;
    std::string why;
    const std::string name = picture == "-" ? "standard input" : ConsoleEscape(picture);
    if (!DecodeFile(picture, req, &pic, &why)) {
        ConsoleFail(name + ": " + why);
        return EXIT_PICTURE;
    }
    for (const std::string &w : pic.warnings)
        ConsoleWarn(name + ": " + w);
    // A decoded picture is whole and the options are checked: the layout
    // can only fail for memory.
    std::vector<uint8_t> board(static_cast<size_t>(XES_WIDTH) * XES_HEIGHT);
    if (!PrepRun(pic, s.prep, board.data())) {
        ConsoleFail(name + ": " + DECODE_NO_MEMORY);
        return EXIT_PICTURE;
    }
    pic = PrepPicture();  // the decoded pixels are no longer needed
    int status = EXIT_OK;
    for (const std::string &out : outputs) {
        OutputKind kind = s.kinds.front();
        OutputKindOfPath(out, &kind);  // else --kind, checked with the command line
        std::vector<uint8_t> bytes;
        const bool to_stdout = out == "-";
        if (!OutputBytes(kind, board.data(), s.scale, &bytes, &why) ||
            !(to_stdout ? OutputWriteStdout(bytes, &why) : OutputWrite(out, bytes, &why))) {
            ConsoleFail((to_stdout ? std::string("standard output") : ConsoleEscape(out)) + ": cannot write it: " + why);
            status = EXIT_OUTPUT;
        }
    }
    return status;
}

// The file name without its folder and its last extension.
std::string Stem(const std::string &path)
{
    const size_t slash = PortLastSeparator(path);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

// Refuses an output that is one of the pictures (the same file, by device
// and inode, whatever the names), before anything is read or written.
// `outputs` holds each picture's outputs. Returns -1 to go on, or the exit
// status.
int RefuseOverwritingAPicture(const std::vector<std::string> &pictures,
                              const std::vector<std::vector<std::string>> &outputs)
{
    std::map<std::string, std::string> files;
    for (const std::string &p : pictures) {
        const std::string key = PortFileKey(p == "-" ? nullptr : p.c_str());
        if (!key.empty())
            files.emplace(key, p == "-" ? "on standard input" : ConsoleQuote(p));
    }
    for (const auto &mine : outputs)
        for (const std::string &out : mine) {
            if (out == "-")
                continue;
            const auto it = files.find(PortFileKey(out.c_str()));
            if (it != files.end())
                return Usage("the output " + ConsoleQuote(out) + " is the picture " + it->second +
                             ": writing it would replace the picture");
        }
    return -1;
}

// The parent folder of `dir`, as mkdir names it: "." for a name without one.
std::string Parent(std::string dir)
{
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    const size_t slash = dir.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : dir.substr(0, slash);
}

// --out-dir's folder, made when it is missing: one level, as mkdir makes
// it. Returns -1 to go on, or the exit status.
int MakeOutDir(const std::string &dir)
{
    if (PortIsFolder(dir.c_str()))
        return -1;
    // ENOTDIR also comes from a file on the way to it: the folder then
    // cannot be made, said below.
    if (errno == ENOTDIR && PortIsFolder(Parent(dir).c_str())) {
        ConsoleFail(ConsoleEscape(dir) + ": cannot write into it: not a folder");
        return EXIT_OUTPUT;
    }
    if (PortMakeFolder(dir.c_str()) == 0)
        return -1;
    const int err = errno;
    const std::string parent = Parent(dir);
    if (err == ENOENT && !PortIsFolder(parent.c_str()) && errno == ENOENT)
        ConsoleFail(ConsoleEscape(dir) + ": cannot make the folder: its parent " + ConsoleQuote(parent) +
                    " does not exist");
    else
        ConsoleFail(ConsoleEscape(dir) + ": cannot make the folder: " + strerror(err));
    return EXIT_OUTPUT;
}

int RunBatch(const Settings &s)
{
    // Every picture's outputs, and no output name taken twice.
    std::vector<std::vector<std::string>> outputs;
    std::map<std::string, std::string> taken;
    const std::string dir = s.out_dir.back() == '/' ? s.out_dir : s.out_dir + "/";
    for (const std::string &picture : s.args) {
        if (picture == "-")
            return Usage("--out-dir takes pictures by name, not '-' (standard input)");
        std::vector<std::string> mine;
        for (OutputKind k : s.kinds) {
            const std::string out = dir + Stem(picture) + "." + OutputKindName(k);
            const auto it = taken.find(out);
            if (it != taken.end() && it->second != picture)
                return Usage(ConsoleEscape(it->second) + " and " + ConsoleEscape(picture) +
                             " would both be written to " + ConsoleEscape(out));
            taken[out] = picture;
            mine.push_back(out);
        }
        outputs.push_back(mine);
    }
    int refused = RefuseOverwritingAPicture(s.args, outputs);
    if (refused < 0)
        refused = MakeOutDir(s.out_dir);
    if (refused >= 0)
        return refused;
    const bool progress = PortIsTerminal(stderr);
    int status = EXIT_OK;
    for (size_t i = 0; i < s.args.size(); i++) {
        if (progress) {
            std::string names;
            for (const std::string &o : outputs[i])
                names += (names.empty() ? "" : ", ") + ConsoleEscape(o);
            ConsoleNote("[" + std::to_string(i + 1) + "/" + std::to_string(s.args.size()) + "] " +
                        ConsoleEscape(s.args[i]) + " -> " + names);
        }
        const int st1 = Convert(s.args[i], outputs[i], s);
        if (st1 > status)
            status = st1;
    }
    return status;
}

}  // namespace

static int Run(int argc, char **argv)
{
    ConsoleSetProgram("monoprep");
    ConsoleCheckStdoutAtExit();
    Settings s;
    const int parsed = ParseCommandLine(argc, argv, &s);
    if (parsed >= 0)
        return parsed;
    if (!s.out_dir.empty()) {
        if (s.args.empty())
            return Usage("no picture given");
        return RunBatch(s);
    }
    if (s.args.size() < 2)
        return Usage(s.args.empty() ? "no picture and no output given" : "no output given");
    const std::vector<std::string> outputs(s.args.begin() + 1, s.args.end());
    int to_stdout = 0;
    for (const std::string &out : outputs) {
        OutputKind kind;
        if (out == "-") {
            if (!s.kind_given)
                return Usage("'-' (standard output) as an output needs --kind to say what to write");
            if (++to_stdout > 1)
                return Usage("'-' (standard output) is given as an output twice");
            if (s.kinds.front() != OUTPUT_XES && PortIsTerminal(stdout)) {
                std::string kind_name = OutputKindName(s.kinds.front());
                for (char &c : kind_name)
                    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
                ConsoleFail("standard output is a terminal: a " + kind_name +
                            " is not written to it; redirect it to a file or a pipe");
                return EXIT_OUTPUT;
            }
        } else if (!OutputKindOfPath(out, &kind) && !s.kind_given) {
            return Usage("cannot tell what to write to " + ConsoleQuote(out) +
                         ": an output's name ends in .bmp, .xes or .png (or give --kind)");
        }
    }
    const int refused = RefuseOverwritingAPicture({s.args[0]}, {outputs});
    if (refused >= 0)
        return refused;
    return Convert(s.args[0], outputs, s);
}

PORT_MAIN(Run)
