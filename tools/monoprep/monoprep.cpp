// monoprep: any picture to what the board shows, written as the board's BMP,
// as image.xes or as a PNG preview. The command line, the run, the messages.
//
//   monoprep [options] <picture> <output>...
//   monoprep [options] --out-dir DIR <picture>...
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "decode.h"
#include "outputs.h"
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
    "Turns a picture (PNG, JPEG, GIF, WebP, BMP, PBM/PGM/PPM) into what the\n"
    "576 x 455 one-bit board shows. Each output's extension chooses its kind:\n"
    "  .bmp  the board's BMP, for monohex\n"
    "  .xes  the memory image, as monohex writes it from that BMP\n"
    "  .png  the board's pixels as a PNG (see --scale)\n"
    "The picture '-' is read from standard input.\n"
    "\n"
    "Geometry:\n"
    "      --fit              keep the aspect ratio, centre, background around (default)\n"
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
    "                         photos and gradients diffused), fs (Floyd-Steinberg),\n"
    "                         atkinson, stucki, bayer (8 x 8 ordered) or none\n"
    "  -t, --threshold N      0 to 255: the grey from which --dither none gives\n"
    "                         white (default: half way between the local ink and\n"
    "                         paper); alone it selects --dither none\n"
    "Outputs:\n"
    "  -s, --scale N          enlarge the PNG N times, 1 to 16 (default 1)\n"
    "  -o, --out-dir DIR      take every argument as a picture and write DIR/NAME.KIND\n"
    "  -k, --kind LIST        the kinds --out-dir writes, e.g. xes,bmp (default xes);\n"
    "                         without --out-dir, the kind of an output whose name has\n"
    "                         none of the three extensions (a device, a pipe)\n"
    "Limits and information:\n"
    "      --max-pixels N     refuse a picture of more than N pixels (default\n"
    "                         100000000; a suffix M counts millions)\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version and exit\n"
    "\n"
    "Exit status: 0 when every output is written, 1 when a picture cannot be\n"
    "read or decoded, 2 for a wrong command line, 3 when an output cannot be\n"
    "written. A batch goes on past a bad picture; the highest status applies.\n";

struct Settings {
    PrepOptions prep;
    int scale = 1;
    DecodeRequest limits;
    std::string out_dir;
    std::vector<OutputKind> kinds{OUTPUT_XES};
    bool kind_given = false;  // --kind: also the kind of an output named without .bmp/.xes/.png
    std::vector<std::string> args;
};

// A message about the command line, then the pointer to --help.
int Usage(const std::string &why)
{
    fprintf(stderr, "monoprep: %s\nTry 'monoprep --help' for more information.\n", why.c_str());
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

enum {
    OPT_FIT = 256,
    OPT_FILL,
    OPT_STRETCH,
    OPT_BRIGHTNESS,
    OPT_CONTRAST,
    OPT_GAMMA,
    OPT_NORMALIZE,
    OPT_MAX_PIXELS,
};

// Reads the options into *s. Returns -1 to go on, or the exit status.
int ParseCommandLine(int argc, char **argv, Settings *s)
{
    static const option longopts[] = {
        {"fit", no_argument, nullptr, OPT_FIT},
        {"fill", no_argument, nullptr, OPT_FILL},
        {"stretch", no_argument, nullptr, OPT_STRETCH},
        {"background", required_argument, nullptr, 'b'},
        {"rotate", required_argument, nullptr, 'r'},
        {"mirror", no_argument, nullptr, 'm'},
        {"brightness", required_argument, nullptr, OPT_BRIGHTNESS},
        {"contrast", required_argument, nullptr, OPT_CONTRAST},
        {"gamma", required_argument, nullptr, OPT_GAMMA},
        {"normalize", no_argument, nullptr, OPT_NORMALIZE},
        {"invert", no_argument, nullptr, 'i'},
        {"dither", required_argument, nullptr, 'd'},
        {"threshold", required_argument, nullptr, 't'},
        {"scale", required_argument, nullptr, 's'},
        {"out-dir", required_argument, nullptr, 'o'},
        {"kind", required_argument, nullptr, 'k'},
        {"max-pixels", required_argument, nullptr, OPT_MAX_PIXELS},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    bool dither_given = false, threshold_given = false;
    opterr = 0;  // the messages below name the option the way the user wrote it
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, ":b:r:mid:t:s:o:k:hV", longopts, nullptr)) != -1) {
        const std::string arg = optarg != nullptr ? optarg : "";
        long v = 0;
        switch (c) {
        case OPT_FIT: s->prep.geometry = PREP_FIT; break;
        case OPT_FILL: s->prep.geometry = PREP_FILL; break;
        case OPT_STRETCH: s->prep.geometry = PREP_STRETCH; break;
        case 'b':
            if (arg != "white" && arg != "black")
                return Usage("--background takes white or black, not '" + arg + "'");
            s->prep.background_black = arg == "black";
            break;
        case 'r':
            if (!ParseInt(arg.c_str(), 0, 270, &v) || v % 90 != 0)
                return Usage("--rotate takes 0, 90, 180 or 270, not '" + arg + "'");
            s->prep.rotate = static_cast<int>(v);
            break;
        case 'm': s->prep.mirror = true; break;
        case OPT_BRIGHTNESS:
        case OPT_CONTRAST:
            if (!ParseInt(arg.c_str(), -100, 100, &v))
                return Usage(std::string(c == OPT_BRIGHTNESS ? "--brightness" : "--contrast") +
                             " takes a whole number from -100 to 100, not '" + arg + "'");
            (c == OPT_BRIGHTNESS ? s->prep.brightness : s->prep.contrast) = static_cast<int>(v);
            break;
        case OPT_GAMMA:
            if (!ParseHundredths(arg.c_str(), &v) || v < 10 || v > 1000)
                return Usage("--gamma takes a number from 0.1 to 10 (at most two decimals), not '" +
                             arg + "'");
            s->prep.gamma = static_cast<int>(v);
            break;
        case 'i': s->prep.invert = true; break;
        case OPT_NORMALIZE: s->prep.normalize = true; break;
        case 'd':
            if (!PrepDitherByName(arg, &s->prep.dither))
                return Usage("--dither takes auto, fs, atkinson, stucki, bayer or none, not '" + arg + "'");
            dither_given = true;
            break;
        case 't':
            if (!ParseInt(arg.c_str(), 0, 255, &v))
                return Usage("--threshold takes a whole number from 0 to 255, not '" + arg + "'");
            s->prep.threshold = static_cast<int>(v);
            threshold_given = true;
            break;
        case 's':
            if (!ParseInt(arg.c_str(), 1, OUTPUT_MAX_SCALE, &v))
                return Usage("--scale takes a whole number from 1 to " +
                             std::to_string(OUTPUT_MAX_SCALE) + ", not '" + arg + "'");
            s->scale = static_cast<int>(v);
            break;
        case 'o':
            if (arg.empty())
                return Usage("--out-dir needs a folder");
            s->out_dir = arg;
            break;
        case 'k': {
            s->kinds.clear();
            s->kind_given = true;
            size_t at = 0;
            for (;;) {
                const size_t comma = arg.find(',', at);
                const std::string name = arg.substr(at, comma == std::string::npos ? comma : comma - at);
                OutputKind k;
                if (!OutputKindByName(name, &k))
                    return Usage("--kind takes a list of bmp, xes and png, not '" + arg + "'");
                s->kinds.push_back(k);
                if (comma == std::string::npos)
                    break;
                at = comma + 1;
            }
            break;
        }
        case OPT_MAX_PIXELS:
            if (!ParsePixels(arg.c_str(), &s->limits.max_pixels))
                return Usage("--max-pixels takes a positive number of pixels (e.g. 50000000 or 50M), not '" +
                             arg + "'");
            break;
        case 'h':
            printf("%s\n%s", USAGE, HELP);
            return EXIT_OK;
        case 'V':
            printf("monoprep %s\n", MONOPREP_VERSION);
            return EXIT_OK;
        case ':':
            return Usage(std::string("option '") + argv[optind - 1] + "' needs a value");
        default:
            return Usage(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    if (threshold_given && !dither_given)
        s->prep.dither = PREP_DITHER_NONE;
    for (int i = optind; i < argc; i++)
        s->args.push_back(argv[i]);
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
    const char *name = picture == "-" ? "standard input" : picture.c_str();
    if (!DecodeFile(picture, req, &pic, &why)) {
        fprintf(stderr, "monoprep: %s: %s\n", name, why.c_str());
        return EXIT_PICTURE;
    }
    std::vector<uint8_t> board(static_cast<size_t>(XES_WIDTH) * XES_HEIGHT);
    if (!PrepRun(pic, s.prep, board.data())) {
        fprintf(stderr, "monoprep: %s: the decoded picture is empty or inconsistent\n", name);
        return EXIT_PICTURE;
    }
    pic = PrepPicture();  // the decoded pixels are no longer needed
    int status = EXIT_OK;
    for (const std::string &out : outputs) {
        OutputKind kind = s.kinds.front();
        OutputKindOfPath(out, &kind);  // else --kind, checked with the command line
        std::vector<uint8_t> bytes;
        if (!OutputBytes(kind, board.data(), s.scale, &bytes, &why) ||
            !OutputWrite(out, bytes, &why)) {
            fprintf(stderr, "monoprep: %s: cannot write it: %s\n", out.c_str(), why.c_str());
            status = EXIT_OUTPUT;
        }
    }
    return status;
}

// The file name without its folder and its last extension.
std::string Stem(const std::string &path)
{
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

int RunBatch(const Settings &s)
{
    struct stat st;
    const bool found = stat(s.out_dir.c_str(), &st) == 0;
    if (!found || !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "monoprep: %s: cannot write into it: %s\n", s.out_dir.c_str(),
                found ? "not a folder" : strerror(errno));
        return EXIT_OUTPUT;
    }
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
                return Usage(it->second + " and " + picture + " would both be written to " + out);
            taken[out] = picture;
            mine.push_back(out);
        }
        outputs.push_back(mine);
    }
    const bool progress = isatty(STDERR_FILENO) != 0;
    int status = EXIT_OK;
    for (size_t i = 0; i < s.args.size(); i++) {
        if (progress) {
            std::string names;
            for (const std::string &o : outputs[i])
                names += (names.empty() ? "" : ", ") + o;
            fprintf(stderr, "[%zu/%zu] %s -> %s\n", i + 1, s.args.size(), s.args[i].c_str(),
                    names.c_str());
        }
        const int st1 = Convert(s.args[i], outputs[i], s);
        if (st1 > status)
            status = st1;
    }
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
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
    for (const std::string &out : outputs) {
        OutputKind kind;
        if (!OutputKindOfPath(out, &kind) && !s.kind_given)
            return Usage("cannot tell what to write to '" + out +
                         "': an output's name ends in .bmp, .xes or .png (or give --kind)");
    }
    return Convert(s.args[0], outputs, s);
}
