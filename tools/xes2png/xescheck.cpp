// The XES checker. A record is "- count address field field ... " ending in
// CR LF, count and address in hex; the fields are the record's bytes in hex.
// Words are separated by spaces or tabs; how many does not matter.
#include "xescheck.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "xes/xes.h"

namespace {

enum class Hex { OK, NOT_HEX, TOO_BIG };

// A hex number of any length; TOO_BIG past 32 bits, where *value is not set.
Hex ParseHex(const std::string &s, uint64_t *value)
{
    uint64_t v = 0;
    bool big = false;
    for (char ch : s) {
        int d;
        if (ch >= '0' && ch <= '9')
            d = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            d = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            d = ch - 'A' + 10;
        else
            return Hex::NOT_HEX;
        if (!big) {
            v = v * 16 + static_cast<uint64_t>(d);
            big = v > UINT32_MAX;
        }
    }
    if (s.empty())
        return Hex::NOT_HEX;
    if (big)
        return Hex::TOO_BIG;
    *value = v;
    return Hex::OK;
}

// A word as it is shown in a problem: at most 16 characters, anything that
// is not printable ASCII as '?'.
std::string Shown(const std::string &word)
{
    std::string s;
    for (size_t i = 0; i < word.size() && i < 16; i++) {
        const unsigned char ch = static_cast<unsigned char>(word[i]);
        s += ch >= 0x20 && ch < 0x7F ? static_cast<char>(ch) : '?';
    }
    if (word.size() > 16)
        s += "...";
    return s;
}

std::string Format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char *fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

bool IsBlank(char ch)
{
    return ch == ' ' || ch == '\t';
}

std::vector<std::string> Words(const std::string &line)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i]))
            i++;
        const size_t start = i;
        while (i < line.size() && !IsBlank(line[i]))
            i++;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

class Checker {
public:
    explicit Checker(XESCheckResult &r) : r_(r) {}

    void Record(const std::string &line, int ln);
    // Problems past XES_KEPT_PROBLEMS are only counted, unless `always`:
    // the few found at the end of the file are kept whatever their number.
    void Problem(int ln, std::string text, bool always = false)
    {
        r_.problem_count++;
        if (always || r_.problems.size() < XES_KEPT_PROBLEMS)
            r_.problems.push_back({ln, std::move(text)});
    }
    int extra_line = 0;  // the line of the first record past XES_RECORDS

private:
    std::vector<std::string> RecordWords(const std::string &line, int ln);
    bool BadNumber(int ln, const char *what, const std::string &word, Hex h);
    uint64_t Count(int ln, const std::string &word, uint64_t fields, bool *bad);
    uint64_t Address(int ln, const std::string &word, uint64_t count, uint64_t fields, bool bad);
    void Store(int ln, const std::vector<std::string> &words, uint64_t address);

    XESCheckResult &r_;
    // Addresses the next record may have without a problem. Normally only
    // the previous address plus its byte count; after a record with a
    // problem also the other ways to go on from it (by its number of
    // fields, by 72, from the address it should have had), so that one
    // mistake is reported once. After a record without an address the next
    // one may have any.
    std::vector<uint64_t> next_ = {0};
    bool any_ = false;
};

// Reports a count or an address that is no number or is too large; true
// when it was either.
bool Checker::BadNumber(int ln, const char *what, const std::string &word, Hex h)
{
    if (h == Hex::OK)
        return false;
    Problem(ln, Format("%s '%s' %s", what, Shown(word).c_str(),
                       h == Hex::NOT_HEX ? "is not hexadecimal" : "is too large"));
    return true;
}

// The record's words after its marker: count, address, fields.
std::vector<std::string> Checker::RecordWords(const std::string &line, int ln)
{
    std::vector<std::string> words = Words(line);
    if (line[0] != '-')
        Problem(ln, "record does not start with '-'");
    // The marker, alone or run into the count; a lone character that is no
    // hex digit stands where the marker should, and is passed over as well.
    if (!words.empty() && words[0][0] == '-')
        words[0].erase(0, 1);
    else if (!words.empty() && words[0].size() == 1 && !isxdigit(static_cast<unsigned char>(words[0][0])))
        words[0].clear();
    if (!words.empty() && words[0].empty())
        words.erase(words.begin());
    return words;
}

// The byte count, checked against the fields and the record size; the
// number of fields when it is no number. Sets *bad for any problem.
uint64_t Checker::Count(int ln, const std::string &word, uint64_t fields, bool *bad)
{
    uint64_t count = fields;
    if (BadNumber(ln, "byte count", word, ParseHex(word, &count))) {
        count = fields;
        *bad = true;
    } else if (count != fields) {
        Problem(ln, Format("byte count %s (%" PRIu64 ") does not match the %" PRIu64 " data fields",
                           Shown(word).c_str(), count, fields));
        *bad = true;
    } else if (count != XES_RECORD_BYTES) {
        Problem(ln, Format("byte count %s (%" PRIu64 "), %x (%d) expected", Shown(word).c_str(), count,
                           XES_RECORD_BYTES, XES_RECORD_BYTES));
        *bad = true;
    }
    return count;
}

// The address, checked against those the record may have; the expected
// one when it is no number. Sets the addresses the next record may have
// (more of them after a record with a problem) and the first and last.
uint64_t Checker::Address(int ln, const std::string &word, uint64_t count, uint64_t fields, bool bad)
{
    const uint64_t expected = next_[0];
    uint64_t address = expected;
    if (BadNumber(ln, "address", word, ParseHex(word, &address))) {
        address = expected;
        bad = true;
    } else if (!any_ && std::find(next_.begin(), next_.end(), address) == next_.end()) {
        Problem(ln, Format("address %" PRIx64 " expected, found %" PRIx64, expected, address));
        bad = true;
    }
    next_.assign(1, address + count);
    if (bad) {
        for (const uint64_t from : {address, expected})
            for (const uint64_t step : {count, fields, static_cast<uint64_t>(XES_RECORD_BYTES)})
                next_.push_back(from + step);
    }
    any_ = false;
    if (!r_.have_address)
        r_.first_address = address;
    r_.have_address = true;
    r_.last_address = address;
    return address;
}

// The data fields (words from the third on) into the image at `address`.
void Checker::Store(int ln, const std::vector<std::string> &words, uint64_t address)
{
    const uint64_t fields = words.size() - 2;
    if (address + fields > XES_BYTES)
        Problem(ln, Format("data past the %d-byte image (%" PRIu64 " bytes at address %" PRIx64 ")",
                           XES_BYTES, fields, address));
    for (uint64_t k = 0; k < fields; k++) {
        const std::string &w = words[k + 2];
        uint64_t v = 0;
        const Hex h = ParseHex(w, &v);
        if (h == Hex::NOT_HEX)
            Problem(ln, Format("field %" PRIu64 " '%s' is not hexadecimal", k + 1, Shown(w).c_str()));
        else if (h == Hex::TOO_BIG || v > 0xFF)
            Problem(ln, Format("field %" PRIu64 " '%s' does not fit a byte", k + 1, Shown(w).c_str()));
        // A byte-wide memory keeps the low 8 bits of a value too wide for it,
        // and so does the preview; a field that is no number, or is past 32
        // bits, gives 0.
        if (address + k < XES_BYTES) {
            r_.image[address + k] = static_cast<unsigned char>(v & 0xFF);
            r_.stored++;
        }
    }
    r_.bytes += static_cast<int64_t>(fields);
}

void Checker::Record(const std::string &line, int ln)
{
    if (line.empty()) {
        Problem(ln, "empty line");
        return;
    }
    if (++r_.records == XES_RECORDS + 1)
        extra_line = ln;
    const std::vector<std::string> words = RecordWords(line, ln);
    if (words.size() < 2) {
        Problem(ln, words.empty() ? "record has no byte count" : "record has no address");
        any_ = true;
        return;
    }
    const uint64_t fields = words.size() - 2;
    bool bad = false;  // a problem in the count or the address
    const uint64_t count = Count(ln, words[0], fields, &bad);
    Store(ln, words, Address(ln, words[1], count, fields, bad));
}

}  // namespace

XESCheckResult XESCheck(const std::string &text)
{
    XESCheckResult r;
    r.image.assign(XES_BYTES, 0);
    Checker c(r);

    int ln = 0, lf_only = 0, first_lf_only = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t nl = text.find('\n', pos);
        ln++;
        std::string line;
        if (nl == std::string::npos) {
            line = text.substr(pos);
            pos = text.size();
            c.Problem(ln, "no CR LF at the end of the last line");
        } else {
            line = text.substr(pos, nl - pos);
            pos = nl + 1;
            if (line.empty() || line.back() != '\r') {
                if (lf_only++ == 0)
                    first_lf_only = ln;
            }
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        c.Record(line, ln);
    }

    if (lf_only > 0)
        c.Problem(first_lf_only, Format("%d %s in LF without CR (CR LF expected)", lf_only,
                                      lf_only == 1 ? "line ends" : "lines end"), true);
    if (r.records < XES_RECORDS)
        c.Problem(ln + 1, Format("%d records, %d expected", r.records, XES_RECORDS), true);
    else if (r.records > XES_RECORDS)
        c.Problem(c.extra_line, Format("%d records, %d expected", r.records, XES_RECORDS), true);

    std::stable_sort(r.problems.begin(), r.problems.end(),
                     [](const XESProblem &a, const XESProblem &b) { return a.line < b.line; });
    if (r.problems.size() > XES_KEPT_PROBLEMS)
        r.problems.resize(XES_KEPT_PROBLEMS);
    return r;
}

std::string XESProblemLine(const std::string &name, const XESProblem &p)
{
    return name + ":" + std::to_string(p.line) + ": " + p.text;
}

std::string XESSummary(const std::string &name, const XESCheckResult &r)
{
    if (r.problem_count == 0)
        return Format("%d records, %" PRId64 " bytes, addresses %" PRIx64 " to %" PRIx64,
                      r.records, r.bytes, r.first_address, r.last_address);
    const int64_t n = r.problem_count;
    return std::to_string(n) + (n == 1 ? " problem in " : " problems in ") + name;
}
