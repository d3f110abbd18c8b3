// The best level's match finder: at every position it reports, for each
// length it can offer, the nearest earlier distance giving at least that
// length, checked against a search of every distance; positions passed with
// Skip still serve as history; niceLength caps what it compares. And the
// comparison of two strings that it and the parsers share.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "payload/packer/BinaryTreeMatchFinder.h"
#include "payload/packer/MatchLength.h"
#include "tests/support/PackerInputs.h"
#include "tests/support/PayloadBuilder.h"

using namespace testpayload;
using payload::packer::BinaryTreeMatchFinder;
using payload::packer::MatchCandidate;

namespace {

// A depth no small input exhausts: the tree walk then visits every node it
// would ever need.
constexpr unsigned Unbounded = 1u << 20;

// The staircase of matches at pos by trying every distance: a distance is
// listed when it gives a longer match than every nearer one.
std::vector<MatchCandidate> EveryDistance(const Bytes& in, std::size_t pos, std::uint32_t niceLength) {
    std::vector<MatchCandidate> out;
    const std::size_t limit = std::min<std::size_t>(niceLength, in.size() - pos);
    std::uint32_t best = 2;
    for (std::size_t d = 1; d <= pos && d <= 16384; ++d) {
        std::uint32_t length = 0;
        while (length < limit && in[pos + length] == in[pos + length - d]) ++length;
        if (length > best) {
            best = length;
            out.push_back({length, static_cast<std::uint32_t>(d)});
        }
    }
    return out;
}

std::string Show(const std::vector<MatchCandidate>& list) {
    std::ostringstream text;
    for (const MatchCandidate& c : list) text << " (" << c.length << ", " << c.distance << ")";
    return text.str();
}

std::vector<MatchCandidate> Find(BinaryTreeMatchFinder& finder) {
    MatchCandidate found[BinaryTreeMatchFinder::MaxCandidates];
    const std::size_t n = finder.Find(found);
    return {found, found + n};
}

bool Same(const std::vector<MatchCandidate>& a, const std::vector<MatchCandidate>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const MatchCandidate& x, const MatchCandidate& y) {
        return x.length == y.length && x.distance == y.distance;
    });
}

// Random bytes over a small alphabet with copies from random distances, so
// that most positions have several matches of different lengths.
Bytes Patchwork(std::size_t n, std::uint32_t alphabet, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (std::size_t i = 0; i < n;) {
        const std::size_t distance = i > 0 && rng() % 2 ? 1 + rng() % std::min<std::size_t>(i, 500) : 0;
        const std::size_t end = std::min<std::size_t>(n, i + 1 + rng() % 40);
        for (; i < end; ++i) out[i] = distance ? out[i - distance] : static_cast<std::uint8_t>(rng() % alphabet);
    }
    return out;
}

TEST(BinaryTreeMatchFinder, ReportsTheNearestDistanceForEveryLength) {
    for (std::uint32_t alphabet : {2u, 4u, 256u}) {
        for (std::uint32_t niceLength : {3u, 16u, 273u}) {
            const Bytes input = Patchwork(3000, alphabet, alphabet * 31 + niceLength);
            BinaryTreeMatchFinder finder(input.data(), input.size(), Unbounded, niceLength);
            for (std::size_t pos = 0; pos < input.size(); ++pos) {
                const std::vector<MatchCandidate> expected = EveryDistance(input, pos, niceLength);
                ASSERT_LE(expected.size(), BinaryTreeMatchFinder::MaxCandidates);
                const std::vector<MatchCandidate> found = Find(finder);
                ASSERT_TRUE(Same(found, expected)) << "alphabet " << alphabet << " nice length " << niceLength
                                               << " at " << pos << ": found" << Show(found) << ", expected"
                                               << Show(expected);
            }
        }
    }
}

TEST(BinaryTreeMatchFinder, SkippedPositionsStayInTheHistory) {
    const Bytes input = Patchwork(4000, 4, 5);
    BinaryTreeMatchFinder finder(input.data(), input.size(), Unbounded, 64);
    std::size_t pos = 0;
    // Alternate stretches of Skip and Find, as the parser does around a match
    // it takes whole.
    for (std::size_t stretch = 1; pos < input.size(); ++stretch) {
        for (std::size_t k = 0; k < stretch % 7 && pos < input.size(); ++k, ++pos) finder.Skip();
        for (std::size_t k = 0; k < 3 && pos < input.size(); ++k, ++pos) {
            const std::vector<MatchCandidate> expected = EveryDistance(input, pos, 64);
            const std::vector<MatchCandidate> found = Find(finder);
            ASSERT_TRUE(Same(found, expected)) << "at " << pos << ": found" << Show(found) << ", expected"
                                           << Show(expected);
        }
    }
}

TEST(BinaryTreeMatchFinder, SeesNoFurtherThanTheLongestDistance) {
    // A 20-byte string again at distance 16384 or 16385: only the first is
    // in reach.
    for (std::size_t gap : {16384u, 16385u}) {
        Bytes input = Random(gap + 20, 9);
        std::copy_n(input.begin(), 20, input.begin() + static_cast<std::ptrdiff_t>(gap));
        BinaryTreeMatchFinder finder(input.data(), input.size(), Unbounded, 273);
        for (std::size_t pos = 0; pos < gap; ++pos) finder.Skip();
        const std::vector<MatchCandidate> found = Find(finder);
        if (gap == 16384) {
            ASSERT_FALSE(found.empty());
            EXPECT_EQ(found.back().length, 20u);
            EXPECT_EQ(found.back().distance, 16384u);
        } else {
            EXPECT_TRUE(found.empty() || found.back().length < 20) << Show(found);
        }
    }
}

// A finder that starts at a later position, fed only the 16 KiB before a
// block, finds in the block what a finder that saw the whole input finds,
// at the parser's own depth too: a walk stops at the first position out of
// reach, and newer positions sit above older ones, so what lies further back
// never changes a walk. The parser's blocks rely on this for their size.
TEST(BinaryTreeMatchFinder, AFinderStartedLaterFindsTheSameBeyondItsHistory) {
    const Bytes input = Patchwork(70000, 4, 17);
    for (unsigned depth : {4u, 48u, Unbounded}) {
        BinaryTreeMatchFinder whole(input.data(), input.size(), depth, 256);
        std::vector<std::vector<MatchCandidate>> expected;
        for (std::size_t pos = 0; pos < input.size(); ++pos) expected.push_back(Find(whole));
        for (std::size_t start : {16384u, 16385u, 40000u, 69990u}) {
            BinaryTreeMatchFinder later(input.data(), input.size(), depth, 256, start - 16384);
            for (std::size_t pos = start - 16384; pos < start; ++pos) later.Skip();
            for (std::size_t pos = start; pos < input.size(); ++pos) {
                const std::vector<MatchCandidate> found = Find(later);
                ASSERT_TRUE(Same(found, expected[pos])) << "depth " << depth << " start " << start << " at " << pos
                                                        << ": found" << Show(found) << ", expected"
                                                        << Show(expected[pos]);
            }
        }
    }
}

TEST(BinaryTreeMatchFinder, NothingBeforeTheFirstPositionIsHistory) {
    const Bytes input = Bytes(100, 'a');
    BinaryTreeMatchFinder finder(input.data(), input.size(), Unbounded, 64, 50);
    EXPECT_TRUE(Find(finder).empty());
    const std::vector<MatchCandidate> second = Find(finder);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].distance, 1u);
}

}  // namespace

// The common prefix of two strings, for every start, every place of the
// first difference (or none) and lengths around each step of the
// comparison's word and block loops. Each string is a buffer of exactly
// `limit` bytes, so that a read past it shows under the sanitizers.
TEST(ExtendMatch, FindsTheFirstDifferenceAndReadsNoFurtherThanTheLimit) {
    for (std::uint32_t limit = 0; limit <= 300; limit += limit < 80 ? 1 : 37) {
        Bytes a(limit), b;
        for (std::uint32_t k = 0; k < limit; ++k) a[k] = static_cast<std::uint8_t>(k * 7 + 1);
        for (std::uint32_t from = 0; from <= limit; from += from < 80 ? 1 : 29) {
            for (std::uint32_t differ = from; differ <= limit; ++differ) {
                b = a;
                if (differ < limit) b[differ] ^= static_cast<std::uint8_t>(1u << (differ % 8));
                ASSERT_EQ(payload::packer::ExtendMatch(a.data(), b.data(), from, limit), differ)
                    << "limit " << limit << " from " << from;
                ASSERT_EQ(payload::packer::ExtendMatch(b.data(), a.data(), from, limit), differ)
                    << "limit " << limit << " from " << from;
            }
        }
    }
}

// The nearest earlier place of a position's two bytes within reach, against
// a scan of every distance: over a small alphabet most positions have one,
// at the input's start fewer than 32 bytes precede, and a shorter reach
// takes the plain loop.
TEST(NearestPair, FindsTheNearestEarlierPlaceOfTheTwoBytes) {
    for (std::uint32_t alphabet : {2u, 7u, 256u}) {
        const Bytes input = Patchwork(3000, alphabet, alphabet);
        for (std::uint32_t reach : {32u, 5u}) {
            for (std::size_t pos = 0; pos + 1 < input.size(); ++pos) {
                std::uint32_t expected = 0;
                for (std::uint32_t d = 1; d <= reach && d <= pos && expected == 0; ++d)
                    if (input[pos - d] == input[pos] && input[pos - d + 1] == input[pos + 1]) expected = d;
                ASSERT_EQ(payload::packer::NearestPair(input.data() + pos, pos, reach), expected)
                    << "alphabet " << alphabet << " reach " << reach << " at " << pos;
            }
        }
    }
}
