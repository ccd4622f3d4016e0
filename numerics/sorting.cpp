#include "numerics/sorting.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {
// The index of the count-th value (from 0) that matches, in index order.
template <typename Match>
size_t nthMatching(const std::vector<double>& values, size_t count, Match match)
{
    for (size_t i = 0; i < values.size(); ++i)
        if (match(values[i]) && count-- == 0)
            return i;
    return values.size();
}

// Keys whose unsigned order is the numbers' order (-0 before +0), and back.
uint64_t orderKey(double v)
{
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u >> 63 ? ~u : u | (uint64_t(1) << 63);
}
double keyValue(uint64_t key)
{
    const uint64_t u = key >> 63 ? key & ~(uint64_t(1) << 63) : ~key;
    double v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

}  // namespace

std::vector<int32_t> sortIndices(std::vector<double> values)
{
    // A stable radix sort on keys that keep the numbers' order, with -0 as +0 and NaN
    // values given the largest key: ties and NaN values stay in index order, as in a
    // comparison sort that breaks ties by index. A million points (the window's profile
    // of a megapixel frame) take milliseconds instead of a tenth of a second.
    struct item {
        uint64_t key;
        int32_t index;
    };
    const size_t n = values.size();
    std::vector<item> items(n), moved(n);
    uint64_t differing = 0;
    for (size_t i = 0; i < n; ++i) {
        const double v = values[i];
        items[i] = {std::isnan(v) ? ~uint64_t(0) : orderKey(v == 0 ? 0.0 : v), static_cast<int32_t>(i)};
        differing |= items[i].key ^ items[0].key;
    }
    constexpr int digitBits = 11;
    constexpr uint64_t digitMask = (uint64_t(1) << digitBits) - 1;
    std::vector<size_t> start(digitMask + 1);
    for (int shift = 0; shift < 64; shift += digitBits) {
        if (((differing >> shift) & digitMask) == 0)
            continue;  // every key has this digit
        std::fill(start.begin(), start.end(), 0);
        for (const item& it : items)
            ++start[(it.key >> shift) & digitMask];
        size_t sum = 0;
        for (size_t& c : start) {
            const size_t count = c;
            c = sum;
            sum += count;
        }
        for (const item& it : items)
            moved[start[(it.key >> shift) & digitMask]++] = it;
        items.swap(moved);
    }
    std::vector<int32_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = items[i].index;
    return order;
}

namespace {

// One pass of radix selection over keys: the highest byte in which they differ (shift;
// differ == 0 when they are all equal) and how many keys have each value of that byte.
// Four counts per bucket, so that runs of equal bytes do not wait on one counter.
struct byte_counts {
    uint64_t differ = 0;
    int shift = 0;
    uint32_t count[256] = {};
};
byte_counts countTopByte(const uint64_t* keys, size_t n, uint64_t differ)
{
    byte_counts c;
    c.differ = differ;
    if (differ == 0)
        return c;
    c.shift = (63 - __builtin_clzll(differ)) / 8 * 8;
    uint32_t count[4][256] = {};
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
        for (size_t j = 0; j < 4; ++j)
            ++count[j][(keys[i + j] >> c.shift) & 255];
    for (; i < n; ++i)
        ++count[0][(keys[i] >> c.shift) & 255];
    for (size_t b = 0; b < 256; ++b)
        c.count[b] = count[0][b] + count[1][b] + count[2][b] + count[3][b];
    return c;
}
uint64_t differingBits(const uint64_t* keys, size_t n)
{
    uint64_t all = ~uint64_t(0), any = 0;
    for (size_t i = 0; i < n; ++i) {
        all &= keys[i];
        any |= keys[i];
    }
    return all ^ any;
}

// The key at rank among keys, by radix selection: each pass keeps the keys in the bucket
// of the top differing byte that holds the rank, so no comparison branches on the data;
// a few keys left go to nth_element. first: the first pass, shared by every rank.
// work: room for keys.size() keys.
uint64_t keyAtRank(const std::vector<uint64_t>& keys, const byte_counts& first, std::vector<uint64_t>& work,
                   size_t rank)
{
    const uint64_t* from = keys.data();
    size_t n = keys.size();
    uint64_t* kept = work.data();
    byte_counts c = first;
    while (n > 32) {
        if (c.differ == 0)  // every key left is equal
            return from[0];
        unsigned bucket = 0;
        while (rank >= c.count[bucket])
            rank -= c.count[bucket++];
        // The keys differ in this byte, so the bucket holds fewer than all of them; few
        // are taken, so a branch costs less than storing every key.
        uint64_t all = ~uint64_t(0), any = 0;
        size_t w = 0;
        for (size_t i = 0; i < n; ++i)
            if (((from[i] >> c.shift) & 255) == bucket) {
                kept[w++] = from[i];
                all &= from[i];
                any |= from[i];
            }
        from = kept;
        n = w;
        if (n > 32)
            c = countTopByte(from, n, all ^ any);
    }
    if (from != kept)
        std::copy(from, from + n, kept);
    std::nth_element(kept, kept + rank, kept + n);
    return kept[rank];
}
}

std::vector<double> valuesAtRanks(const std::vector<double>& values, const std::vector<size_t>& ranks)
{
    // Selection on the numbers alone: equal numbers have equal bits except the two zeros,
    // and NaN sort after them, so only a zero or a NaN at a rank needs the index order.
    const auto isNan = [](double v) { return std::isnan(v); };
    std::vector<uint64_t> keys;
    keys.reserve(values.size());
    for (double v : values)
        if (!std::isnan(v))
            keys.push_back(orderKey(v));
    const size_t m = keys.size();
    std::vector<uint64_t> work(m);
    const byte_counts first = countTopByte(keys.data(), m, m > 32 ? differingBits(keys.data(), m) : 0);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> result;
    result.reserve(ranks.size());
    for (size_t rank : ranks) {
        const double number = rank < m ? keyValue(keyAtRank(keys, first, work, rank)) : nan;
        if (rank >= m) {
            const size_t i = nthMatching(values, rank - m, isNan);
            result.push_back(i < values.size() ? values[i] : nan);
        } else if (number == 0) {
            size_t below = 0;
            for (double v : values)
                below += v < 0;
            result.push_back(values[nthMatching(values, rank - below, [](double v) { return v == 0; })]);
        } else {
            result.push_back(number);
        }
    }
    return result;
}
