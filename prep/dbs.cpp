// Direct binary search in perceived lightness: an error-diffused start refined
// pixel by pixel until the eye-filtered board's CIE L* matches the picture's.
#include "prep/prep.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "prep/prep_internal.h"
#include "xes/xes.h"
#ifdef PREP_THREADS
#include <thread>
#endif

// On x86-64 Linux the loops that take most of the time are also built for
// AVX2, picked when the processor has it: the same operations in the same
// order (no fused multiply-add: -ffp-contract=off), so the same bits.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__EMSCRIPTEN__)
#define MONOHEX_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define MONOHEX_CLONES
#endif

namespace {

constexpr int W = XES_WIDTH, H = XES_HEIGHT;
constexpr int R = 7;             // the eye filter's radius: 15 x 15
constexpr int TAPS = 2 * R + 1;
constexpr int RR = 2 * R;        // its autocorrelation's radius: 29 x 29
constexpr int SIDE = 2 * RR + 1;
constexpr int PW = W + 2 * RR;   // the correlation's rows, padded so that an update needs no bounds
constexpr int PH = H + 2 * RR;
constexpr int TILE = 32;         // tiles of one colour lie TILE apart, more than SIDE + 2
constexpr int BW = (W + 7) / 8, BH = (H + 7) / 8;  // the blocks of 8 x 8 a pass may skip
constexpr int KNOTS = 4096;      // the L* curve's segments over filtered light 0..1
constexpr int EFF = 512;         // the effective slopes' segments

// Fixed-point scales of the search: the correlation in 2^-20 L*, the slopes
// in 2^-4 L* per unit of filtered light, the autocorrelation in 2^-16; a
// trial's change of error is then in 2^-24 L*^2, in 64 bits.
constexpr double C_SCALE = 1048576.0;
constexpr double S_SCALE = 16.0;
constexpr double K_SCALE = 65536.0;

// The tone lift v = Y^(1/1.03): a little more light in the shadows, where
// the eye filter leaves lone dots too faint.
constexpr double LIFT = 1.0 / 1.03;

// CIE L* of a relative luminance t in 0..1.
double LStar(double t)
{
    const double f = t > 216.0 / 24389.0 ? PrepPow(t, 1.0 / 3.0) : (24389.0 / 27.0 * t + 16.0) / 116.0;
    return 116.0 * f - 16.0;
}

// The eye filter h = (G(1.0) + G(2.5)) / 2, each a normalised 15-tap
// Gaussian, separable; its autocorrelation in fixed point; the L* curve
// and the tone lift as knots; and the effective slopes of a toggle.
struct Model {
    float g1[TAPS], g2[TAPS];
    int32_t k[SIDE * SIDE];
    float lstar[KNOTS + 2];
    float lift[KNOTS + 2];
    // [direction: 0 black to white, 1 white to black][term][knot]
    float eff[2][3][EFF + 1];

    Model()
    {
        double h1[TAPS], h2[TAPS], s1 = 0, s2 = 0;
        for (int i = -R; i <= R; i++) {
            h1[i + R] = PrepExp2(-i * i / (2 * 1.0 * 1.0) / 0.69314718055994530942);
            h2[i + R] = PrepExp2(-i * i / (2 * 2.5 * 2.5) / 0.69314718055994530942);
            s1 += h1[i + R];
            s2 += h2[i + R];
        }
        for (int i = 0; i < TAPS; i++) {
            g1[i] = static_cast<float>(h1[i] / s1);
            g2[i] = static_cast<float>(h2[i] / s2);
        }
        double h[TAPS * TAPS] = {};
        for (int y = 0; y < TAPS; y++)
            for (int x = 0; x < TAPS; x++)
                h[y * TAPS + x] = 0.5 * (static_cast<double>(g1[y]) * g1[x]) + 0.5 * (static_cast<double>(g2[y]) * g2[x]);
        for (int dy = -RR; dy <= RR; dy++)
            for (int dx = -RR; dx <= RR; dx++) {
                double sum = 0;
                for (int y = std::max(0, dy); y <= std::min(2 * R, 2 * R + dy); y++)
                    for (int x = std::max(0, dx); x <= std::min(2 * R, 2 * R + dx); x++)
                        sum += h[y * TAPS + x] * h[(y - dy) * TAPS + (x - dx)];
                k[(dy + RR) * SIDE + dx + RR] = static_cast<int32_t>(std::floor(sum * K_SCALE + 0.5));
            }
        for (int i = 0; i <= KNOTS; i++) {
            lstar[i] = static_cast<float>(LStar(i / static_cast<double>(KNOTS)));
            lift[i] = static_cast<float>(PrepPow(i / static_cast<double>(KNOTS), LIFT));
        }
        lstar[KNOTS + 1] = lstar[KNOTS];
        lift[KNOTS + 1] = lift[KNOTS];

        // A toggle at a pixel whose filtered light is F changes the light at
        // each place p of its window by h(p); taking the light there as F too,
        // the change of L* there is the secant slope over that step times
        // h(p). The search's linear model needs three averages of those
        // slopes: weighted by h (the term linear in the error), the root of
        // their energy (the square term), and weighted by h^2 (the coupling
        // of two changes). By symmetry 8 x 8 places of the window suffice.
        const double k0 = k[RR * SIDE + RR] / K_SCALE;
        for (int dir = 0; dir < 2; dir++)
            for (int i = 0; i <= EFF; i++) {
                const double F = i / static_cast<double>(EFF);
                double a1 = 0, a2 = 0, a3 = 0;
                for (int y = 0; y <= R; y++)
                    for (int x = 0; x <= R; x++) {
                        const double n = (y ? 2 : 1) * (x ? 2 : 1);
                        const double hp = h[(y + R) * TAPS + x + R];
                        double lo = dir ? F - hp : F, hi = dir ? F : F + hp;
                        if (lo < 0) {
                            hi -= lo;
                            lo = 0;
                        }
                        if (hi > 1) {
                            lo -= hi - 1;
                            hi = 1;
                        }
                        const double slope = (Knots(hi) - Knots(lo)) / hp;
                        a1 += n * slope * hp;
                        a2 += n * slope * slope * hp * hp;
                        a3 += n * slope * hp * hp;
                    }
                eff[dir][0][i] = static_cast<float>(a1);
                eff[dir][1][i] = static_cast<float>(std::sqrt(a2 / k0));
                eff[dir][2][i] = static_cast<float>(a3 / k0);
            }
    }

    // L* between the knots, in double.
    double Knots(double t) const
    {
        t = std::min(std::max(t, 0.0), 1.0) * KNOTS;
        const int i = static_cast<int>(t);
        return lstar[i] + (t - i) * (static_cast<double>(lstar[i + 1]) - lstar[i]);
    }
};

const Model &TheModel()
{
    static const Model model;
    return model;
}

// A curve's value at t in 0..1, between its `n` segments' knots.
float Curve(const float *knots, int n, float t)
{
    t = std::min(std::max(t, 0.0f), 1.0f) * static_cast<float>(n);
    const int i = std::min(static_cast<int>(t), n - 1);
    const float f = t - static_cast<float>(i);
    return knots[i] + f * (knots[i + 1] - knots[i]);
}

// The nearest whole number, halves up, without a call to floor.
int32_t Round(float v)
{
    v += 0.5f;
    const int32_t t = static_cast<int32_t>(v);
    return t - (v < static_cast<float>(t) ? 1 : 0);
}

// A team of threads that run the same steps, with a barrier between them.
// Every step splits its work by index, so the result does not depend on the
// team's size.
class Team {
public:
    explicit Team(int n) : n_(n) {}
    int size() const { return n_; }
    // The rows lo..hi (hi excluded) of `rows` that member `id` works on: one
    // run of neighbouring rows each, so no two members write one cache line.
    void Rows(int id, int rows, int *lo, int *hi) const
    {
        *lo = static_cast<int>(static_cast<int64_t>(rows) * id / n_);
        *hi = static_cast<int>(static_cast<int64_t>(rows) * (id + 1) / n_);
    }
    // The barrier: the last to arrive lets the others go. A waiter spins a
    // little first, since most steps end within microseconds of each other.
    void Wait()
    {
        if (n_ == 1)
            return;
        const unsigned gen = gen_.load(std::memory_order_acquire);
        if (count_.fetch_add(1, std::memory_order_acq_rel) + 1 == n_) {
            count_.store(0, std::memory_order_relaxed);
            std::lock_guard<std::mutex> lock(m_);
            gen_.store(gen + 1, std::memory_order_release);
            cv_.notify_all();
            return;
        }
        for (int spin = 0; spin < 4000; spin++) {
            if (gen_.load(std::memory_order_acquire) != gen)
                return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [&] { return gen_.load(std::memory_order_acquire) != gen; });
    }

private:
    int n_;
    std::atomic<int> count_{0};
    std::atomic<unsigned> gen_{0};
    std::mutex m_;
    std::condition_variable cv_;
};

// An array left unset where it is made, so that the team's members touch
// (and the system maps) their own rows first, at the same time.
template <typename T>
struct Buffer {
    std::unique_ptr<T[]> p;
    void Make(size_t n) { p.reset(new T[n]); }
    T *data() { return p.get(); }
    const T *data() const { return p.get(); }
    T &operator[](size_t i) { return p[i]; }
    const T &operator[](size_t i) const { return p[i]; }
};

void Start(const float *v, const uint8_t *region, uint8_t *board);

// row[dx] += w k[dx] over the autocorrelation's window, rows PW apart.
MONOHEX_CLONES void AddKernel(int32_t *row, int32_t w, const int32_t *k)
{
    for (int dy = 0; dy < SIDE; dy++, row += PW, k += SIDE)
        for (int dx = 0; dx < SIDE; dx++)
            row[dx] += w * k[dx];
}

struct Search {
    const Model &m = TheModel();
    const uint8_t *region = nullptr;
    uint8_t *board = nullptr;
    const uint16_t *luma = nullptr;
    Buffer<float> v;       // the lifted tone; a fixed pixel's own value
    Buffer<float> target;  // L* of the filtered v
    Buffer<float> light, err;
    Buffer<int32_t> c;     // the L* error's correlation with the filter, padded
    // Padded like c: each pixel's effective slopes (s2 as its square term
    // s2^2 k0), and its state: bit 0 its value, bit 1 set where it is free.
    Buffer<int32_t> s1, s3;
    Buffer<int64_t> e2;
    Buffer<uint8_t> state;
    // 8 x 8 blocks to visit in this pass and the next: those near a change.
    // Tiles of one colour mark disjoint blocks.
    Buffer<uint8_t> dirty[2];
    std::atomic<int> next{0};
    int passes = PREP_DBS_PASSES;

    bool Free(int i) const { return region == nullptr || region[i] != 0; }

    // res = h * in on member `id`'s rows, outside the board counted as 0;
    // `load(y, row)` gives the input's row y. Each member filters the rows it
    // needs across, its own and R more on each side, into `work`, so the
    // members need not wait for each other in between.
    template <typename Load>
    void Blur(const Team &team, int id, Load load, float *res, std::vector<float> &work)
    {
        int y0, y1;
        team.Rows(id, H, &y0, &y1);
        const int h0 = std::max(0, y0 - R), h1 = std::min(H, y1 + R);
        work.resize(static_cast<size_t>(2) * (h1 - h0) * W);
        float row[W + 2 * R];
        std::fill(row, row + R, 0.0f);
        std::fill(row + R + W, row + (2 * R + W), 0.0f);
        for (int y = h0; y < h1; y++) {
            load(y, row + R);
            float *a = work.data() + static_cast<size_t>(2) * (y - h0) * W, *b = a + W;
            Across(row, a, b);
        }
        for (int y = y0; y < y1; y++) {
            const int lo = std::max(-R, -y), hi = std::min(R, H - 1 - y);
            Down(work.data() + static_cast<size_t>(2) * (y + lo - h0) * W, lo, hi, res + static_cast<ptrdiff_t>(y) * W);
        }
    }

    // One row filtered across by both Gaussians: a = g1 * row, b = g2 * row.
    MONOHEX_CLONES void Across(const float *row, float *a, float *b) const
    {
        std::fill(a, a + W, 0.0f);
        std::fill(b, b + W, 0.0f);
        for (int d = 0; d < TAPS; d++) {
            const float w1 = m.g1[d], w2 = m.g2[d];
            for (int x = 0; x < W; x++) {
                a[x] += w1 * row[x + d];
                b[x] += w2 * row[x + d];
            }
        }
    }

    // One row filtered down from the pairs of rows across at `a`, for the
    // taps lo..hi, into `out`.
    MONOHEX_CLONES void Down(const float *a, int lo, int hi, float *out) const
    {
        float acc1[W], acc2[W];
        std::fill(acc1, acc1 + W, 0.0f);
        std::fill(acc2, acc2 + W, 0.0f);
        for (int d = lo; d <= hi; d++, a += static_cast<ptrdiff_t>(2) * W) {
            const float w1 = m.g1[d + R], w2 = m.g2[d + R];
            const float *b = a + W;
            for (int x = 0; x < W; x++) {
                acc1[x] += w1 * a[x];
                acc2[x] += w2 * b[x];
            }
        }
        for (int x = 0; x < W; x++)
            out[x] = 0.5f * acc1[x] + 0.5f * acc2[x];
    }

    // A pixel's effective slopes, from the filtered light there and the
    // direction its toggle would go.
    void Slopes(int i, int o)
    {
        const int dir = board[i] ? 1 : 0;
        const float t = std::min(std::max(light[i], 0.0f), 1.0f) * static_cast<float>(EFF);
        const int k = std::min(static_cast<int>(t), EFF - 1);
        const float fr = t - static_cast<float>(k);
        int32_t v[3];
        for (int u = 0; u < 3; u++) {
            const float *e = m.eff[dir][u];
            v[u] = Round((e[k] + fr * (e[k + 1] - e[k])) * static_cast<float>(S_SCALE));
        }
        s1[o] = v[0];
        e2[o] = static_cast<int64_t>(v[1]) * v[1] * m.k[RR * SIDE + RR];
        s3[o] = v[2];
        state[o] = static_cast<uint8_t>(board[i] | (Free(i) ? 2 : 0));
    }

    // The state anew from the board: the filtered board, its L* error, the
    // slopes and the error's correlation with the filter.
    void Refresh(Team &team, int id, std::vector<float> &work)
    {
        int y0, y1;
        team.Rows(id, H, &y0, &y1);
        Blur(team, id, [this](int y, float *row) {
            for (int x = 0; x < W; x++)
                row[x] = board[y * W + x] ? 1.0f : 0.0f;
        }, light.data(), work);
        for (int y = y0; y < y1; y++)
            for (int x = 0; x < W; x++) {
                const int i = y * W + x;
                err[i] = Curve(m.lstar, KNOTS, light[i]) - target[i];
                Slopes(i, (y + RR) * PW + x + RR);
            }
        team.Wait();
        Blur(team, id, [this](int y, float *row) {
            const float *src = err.data() + static_cast<ptrdiff_t>(y) * W;
            std::copy(src, src + W, row);
        }, light.data(), work);
        for (int y = y0; y < y1; y++)
            for (int x = 0; x < W; x++)
                c[(y + RR) * PW + x + RR] = Round(light[y * W + x] * static_cast<float>(C_SCALE));
    }

    // The change of the pixel (x, y) by a (+1 to white, -1 to black), and of
    // the correlation around it: the filter's autocorrelation times the
    // pixel's coupling slope.
    void Apply(int x, int y, int a, uint8_t *mark)
    {
        board[y * W + x] ^= 1;
        state[(y + RR) * PW + x + RR] ^= 1;
        // The blocks whose pixels' trials this change alters.
        for (int by = std::max(0, (y - RR) >> 3); by <= std::min(BH - 1, (y + RR) >> 3); by++)
            for (int bx = std::max(0, (x - RR) >> 3); bx <= std::min(BW - 1, (x + RR) >> 3); bx++)
                mark[by * BW + bx] = 1;
        AddKernel(c.data() + static_cast<ptrdiff_t>(y) * PW + x, a * s3[(y + RR) * PW + x + RR], m.k);  // (x - RR, y - RR) unpadded
    }

    // One visit: the toggle and the swaps with the 8 neighbours of the other
    // value, each judged in O(1) from the correlation; the change that lowers
    // the error most is made, if any does. A tie keeps the earlier trial.
    // Neighbours beyond the board are padding, never free.
    void Visit(int x, int y, uint8_t *mark)
    {
        const int o = (y + RR) * PW + x + RR;
        const int st = state[o];
        if (!(st & 2))
            return;
        const int64_t a = (st & 1) ? -1 : 1;
        const int want = (st ^ 1) | 2;
        const int64_t own = 2 * a * s1[o] * c[o] + e2[o];
        const int64_t s3q = s3[o];
        int64_t best = own;
        int pick = -1;
        static const int OFF[8] = {-PW - 1, -PW, -PW + 1, -1, 1, PW - 1, PW, PW + 1};
        static const int KOFF[8] = {-SIDE - 1, -SIDE, -SIDE + 1, -1, 1, SIDE - 1, SIDE, SIDE + 1};
        const int32_t *kc = m.k + (RR * SIDE + RR);
        for (int t = 0; t < 8; t++) {
            const int j = o + OFF[t];
            const int64_t d = own - 2 * a * s1[j] * c[j] + e2[j] - 2 * s3q * s3[j] * kc[KOFF[t]];
            const bool better = state[j] == want && d < best;
            best = better ? d : best;
            pick = better ? t : pick;
        }
        if (best >= 0)
            return;
        Apply(x, y, static_cast<int>(a), mark);
        if (pick >= 0) {
            const int dx = (pick == 0 || pick == 3 || pick == 5) ? -1 : (pick == 1 || pick == 6) ? 0 : 1;
            const int dy = pick < 3 ? -1 : pick < 5 ? 0 : 1;
            Apply(x + dx, y + dy, static_cast<int>(-a), mark);
        }
    }

    // One pass: the tiles in four colours, those of one colour far enough
    // apart that no two touch the same correlation values or pixels, so
    // they may go in any order, on any thread.
    void Pass(Team &team, int id, int p)
    {
        const uint8_t *visit = dirty[p & 1].data();
        uint8_t *mark = dirty[(p + 1) & 1].data();
        const int tw = (W + TILE - 1) / TILE, th = (H + TILE - 1) / TILE;
        for (int colour = 0; colour < 4; colour++) {
            const int cx = colour & 1, cy = colour >> 1;
            const int nx = (tw - cx + 1) / 2, ny = (th - cy + 1) / 2;
            if (id == 0)
                next.store(0);
            team.Wait();
            for (;;) {
                const int t = next.fetch_add(1);
                if (t >= nx * ny)
                    break;
                const int tx = 2 * (t % nx) + cx, ty = 2 * (t / nx) + cy;
                const int xe = std::min(W, (tx + 1) * TILE), ye = std::min(H, (ty + 1) * TILE);
                for (int y = ty * TILE; y < ye; y++)
                    for (int x = tx * TILE; x < xe; x++)
                        if (visit[(y >> 3) * BW + (x >> 3)])
                            Visit(x, y, mark);
            }
            team.Wait();
        }
    }

    // The lifted tone of the free pixels and the cleared state, rows split
    // over the team.
    void Setup(Team &team, int id)
    {
        int y0, y1;
        team.Rows(id, H, &y0, &y1);
        for (int i = y0 * W; i < y1 * W; i++)
            if (Free(i))
                v[i] = Curve(m.lift, KNOTS, static_cast<float>(luma[i]) / 65535.0f);
        team.Rows(id, PH, &y0, &y1);
        const size_t lo = static_cast<size_t>(y0) * PW, n = static_cast<size_t>(y1 - y0) * PW;
        std::fill(c.data() + lo, c.data() + lo + n, 0);
        std::fill(s1.data() + lo, s1.data() + lo + n, 0);
        std::fill(s3.data() + lo, s3.data() + lo + n, 0);
        std::fill(e2.data() + lo, e2.data() + lo + n, 0);
        std::fill(state.data() + lo, state.data() + lo + n, 0);
        team.Rows(id, BH, &y0, &y1);
        std::fill(dirty[0].data() + static_cast<ptrdiff_t>(y0) * BW, dirty[0].data() + static_cast<ptrdiff_t>(y1) * BW, 1);
        std::fill(dirty[1].data() + static_cast<ptrdiff_t>(y0) * BW, dirty[1].data() + static_cast<ptrdiff_t>(y1) * BW, 0);
        team.Wait();
    }

    // The target, L* of the filtered tone, a fixed pixel's tone its value.
    void Target(Team &team, int id, std::vector<float> &work)
    {
        int y0, y1;
        team.Rows(id, H, &y0, &y1);
        for (int i = y0 * W; i < y1 * W; i++)
            if (!Free(i))
                v[i] = board[i] ? 1.0f : 0.0f;
        team.Wait();
        Blur(team, id, [this](int y, float *row) {
            const float *src = v.data() + static_cast<ptrdiff_t>(y) * W;
            std::copy(src, src + W, row);
        }, light.data(), work);
        for (int i = y0 * W; i < y1 * W; i++)
            target[i] = Curve(m.lstar, KNOTS, light[i]);
    }

    // The whole search for member `id` of `team`. The start reads only the
    // free pixels' tone and writes only their values, so the fixed pixels'
    // (`fixed`, if given) are made meanwhile, by the second member.
    void Run(Team &team, int id, const std::function<void()> &fixed)
    {
        std::vector<float> work;
        Setup(team, id);
        if (id == 0) {
            if (fixed && team.size() == 1)
                fixed();
            Start(v.data(), region, board);
        } else if (id == 1 && fixed) {
            fixed();
        }
        team.Wait();
        Target(team, id, work);
        team.Wait();
        for (int p = 0; p < passes; p++) {
            Refresh(team, id, work);
            int b0, b1;
            team.Rows(id, BW * BH, &b0, &b1);
            std::fill(dirty[(p + 1) & 1].data() + b0, dirty[(p + 1) & 1].data() + b1, 0);
            team.Wait();
            Pass(team, id, p);
        }
    }
};

// A threshold offset in -1/8..1/8 from a hash of the place: flat areas then
// start without the regular textures plain error diffusion settles into,
// which the search's swaps cannot undo.
float Jitter(int x, int y)
{
    uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return static_cast<float>(static_cast<int32_t>(h >> 16) - 32768) * (0.03125f / 32768.0f);
}

// The start: serpentine Floyd-Steinberg on the lifted tone over the free
// pixels, its threshold jittered; the shares of error that would reach a
// fixed pixel are dropped.
void Start(const float *v, const uint8_t *region, uint8_t *board)
{
    std::vector<float> e0(W + 2, 0.0f), e1(W + 2, 0.0f);
    auto free = [region](int i) { return region == nullptr || region[i] != 0; };
    for (int y = 0; y < H; y++) {
        const bool back = (y & 1) != 0;
        const int dir = back ? -1 : 1;
        for (int n = 0; n < W; n++) {
            const int x = back ? W - 1 - n : n;
            const int i = y * W + x;
            if (!free(i))
                continue;
            const float want = v[i] + e0[x + 1];
            const bool white = want >= 0.5f + Jitter(x, y);
            board[i] = white ? 1 : 0;
            // Held within 1/8 beyond black and white, so a long run cannot
            // pile up an error that wipes out what lies beyond an edge.
            const float e = std::min(std::max(want, -0.125f), 1.125f) - (white ? 1.0f : 0.0f);
            const int xf = x + dir;
            if (xf >= 0 && xf < W && free(i + dir))
                e0[xf + 1] += e * (7.0f / 16.0f);
            if (y + 1 < H)
                for (int d = -1; d <= 1; d++) {
                    const int xb = x + d * dir;
                    if (xb < 0 || xb >= W || !free((y + 1) * W + xb))
                        continue;
                    e1[xb + 1] += e * (d == -1 ? 3.0f / 16.0f : d == 0 ? 5.0f / 16.0f : 1.0f / 16.0f);
                }
        }
        std::swap(e0, e1);
        std::fill(e1.begin(), e1.end(), 0.0f);
    }
}

}  // namespace

void PrepDBS(const uint16_t *luma, const uint8_t *region, uint8_t *board, int threads)
{
    PrepDBSPasses(luma, region, board, threads, PREP_DBS_PASSES);
}

void PrepDBSPasses(const uint16_t *luma, const uint8_t *region, uint8_t *board, int threads, int passes,
                   const std::function<void()> &fixed)
{
    Search run;
    run.passes = passes;
    run.luma = luma;
    run.region = region;
    run.board = board;
    const size_t n = static_cast<size_t>(W) * H;
    for (Buffer<float> *b : {&run.v, &run.target, &run.light, &run.err})
        b->Make(n);
    const size_t padded = static_cast<size_t>(PW) * PH;
    run.c.Make(padded);
    run.s1.Make(padded);
    run.s3.Make(padded);
    run.e2.Make(padded);
    run.state.Make(padded);
    run.dirty[0].Make(static_cast<size_t>(BW) * BH);
    run.dirty[1].Make(static_cast<size_t>(BW) * BH);
#ifdef PREP_THREADS
    if (threads <= 0)
        threads = PrepDBSThreads();
    Team team(threads);
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; t++)
        helpers.emplace_back([&run, &team, &fixed, t] { run.Run(team, t, fixed); });
    run.Run(team, 0, fixed);
    for (std::thread &t : helpers)
        t.join();
#else
    (void)threads;
    Team team(1);
    run.Run(team, 0, fixed);
#endif
}
