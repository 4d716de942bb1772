// The pipeline when memory runs out: every allocation of the layout and the
// shrinker fails cleanly (false), never with an exception out of the call.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "prep/prep.h"
#include "prep/shrink.h"

namespace {

// Allocations larger than this many bytes fail while a test sets it.
size_t new_limit = SIZE_MAX;

}  // namespace

void *operator new(size_t n)
{
    void *p = n > new_limit ? nullptr : malloc(n == 0 ? 1 : n);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void operator delete(void *p) noexcept
{
    free(p);
}

void operator delete(void *p, size_t) noexcept
{
    free(p);
}

namespace {

// Sets the limit for one scope.
struct NewLimit {
    explicit NewLimit(size_t n) { new_limit = n; }
    ~NewLimit() { new_limit = SIZE_MAX; }
};

TEST(PrepMemory, LayoutFailsCleanlyWhenMemoryRunsOut)
{
    // Each picture, by shape, needs a different largest block: the
    // accumulator of the board (across first), of a strip (down first), the
    // weights of a long axis, the board's luminances.
    const struct {
        int w, h;
        PrepGeometry geometry;
    } cases[] = {
        {2000, 1500, PREP_FIT}, {3, 40000, PREP_STRETCH}, {1, 200000, PREP_FIT},
        {576, 455, PREP_STRETCH},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        PrepPicture p;
        p.width = c.w;
        p.height = c.h;
        p.rgba.assign(static_cast<size_t>(c.w) * c.h * 4, 200);
        PrepOptions opt;
        opt.geometry = c.geometry;
        std::vector<uint16_t> whole;
        ASSERT_TRUE(PrepLayout(p, opt, &whole));
        // Below the largest block the layout needs (at least the board's
        // luminances, 524,160 bytes): it fails, whatever the block; every
        // allocation in it is guarded.
        for (size_t limit : {size_t{0}, size_t{4096}, size_t{65536}, size_t{400000}}) {
            bool ok = true;
            std::vector<uint16_t> luma;
            {
                NewLimit l(limit);
                EXPECT_NO_THROW(ok = PrepLayout(p, opt, &luma)) << limit;
            }
            EXPECT_FALSE(ok) << limit;
        }
        uint8_t board[576 * 455];
        bool ok = true;
        {
            NewLimit l(65536);
            EXPECT_NO_THROW(ok = PrepRun(p, opt, board));
        }
        EXPECT_FALSE(ok);
    }
}

TEST(PrepMemory, ShrinkerFailsCleanlyWhenMemoryRunsOut)
{
    PrepPicture p;
    p.width = 1000;
    p.height = 800;
    p.rgba.assign(size_t{1000} * 800 * 4, 90);
    PrepPicture out;
    bool ok = true;
    {
        NewLimit l(4096);
        EXPECT_NO_THROW(ok = PrepShrink(p, 4, &out));
    }
    EXPECT_FALSE(ok);
    EXPECT_TRUE(out.rgba.empty());
    ASSERT_TRUE(PrepShrink(p, 4, &out));
    EXPECT_EQ(out.width, 250);
}

}  // namespace
