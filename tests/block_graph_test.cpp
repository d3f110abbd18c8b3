// A block's solve skips the offers it can prove redundant: it must still find
// the path that offering every edge in turn finds, with the same preferences
// on a tie. Checked against such a plain solve, on offers found by brute force
// in inputs full of repeats, some of them left out or reordered as a search
// that stops early might leave them, under several charges.

#include "payload/packer/BlockGraph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <utility>
#include <vector>

using namespace payload;
using namespace payload::packer;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Path = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // length, distance

// Stretches of random bytes and repeats, each up to `stretch` bytes long,
// from distances near (ShortMatch), middling (MediumMatch) and far.
Bytes Repeats(std::mt19937& rng, std::size_t size, std::uint32_t alphabet, std::size_t stretch) {
    Bytes in(size);
    for (std::size_t i = 0; i < size;) {
        const std::size_t reach = std::min<std::size_t>(i, std::vector<std::size_t>{32, 1024, 2000}[rng() % 3]);
        const std::size_t distance = reach > 0 && rng() % 3 != 0 ? 1 + rng() % reach : 0;
        const std::size_t end = std::min(size, i + 1 + rng() % stretch);
        for (; i < end; ++i) in[i] = distance ? in[i - distance] : static_cast<std::uint8_t>(rng() % alphabet);
    }
    return in;
}

struct Found {
    BlockOffers::NodeKind kind = BlockOffers::NodeKind::Open;
    std::uint32_t pairDistance = 0;
    std::vector<BlockOffers::Candidate> candidates;
};

// What a search that looked at every distance up to `reach` would offer, as
// the parser records it: the nearest distance for each longer length, capped
// at the block's end and at 256; a match of niceLength or more taken whole and
// the nodes it covers skipped. Then each candidate is dropped with
// probability 1/dropEvery, and a node's distances are shuffled with
// probability 1/shuffleEvery.
BlockOffers Offers(const Bytes& in, std::size_t reach, std::uint32_t niceLength, std::mt19937& rng,
                   unsigned dropEvery, unsigned shuffleEvery) {
    const std::size_t n = in.size();
    // run[i][d]: how far the bytes at i agree with those d before them.
    std::vector<std::vector<std::uint32_t>> run(n + 1, std::vector<std::uint32_t>(reach + 1, 0));
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t d = 1; d <= std::min(i, reach); ++d)
            run[i][d] = in[i] == in[i - d] ? run[i + 1][d] + 1 : 0;

    std::vector<Found> found(n);
    std::size_t skipTo = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t left = n - i;
        Found& f = found[i];
        if (i < skipTo) {
            f.kind = BlockOffers::NodeKind::Covered;
            continue;
        }
        for (std::uint32_t d = 1; d <= std::min<std::size_t>({i, MaxShortDistance}); ++d)
            if (left >= 2 && run[i][d] >= 2) {
                f.pairDistance = d;
                break;
            }
        std::uint32_t best = MinMatchLength - 1;
        for (std::uint32_t d = 1; d <= std::min(i, reach); ++d) {
            const auto length = std::min(run[i][d], niceLength);
            if (length <= best) continue;
            best = length;
            if (length == niceLength) {
                const auto full = static_cast<std::uint32_t>(std::min<std::size_t>({run[i][d], MaxMatchLength, left}));
                const std::uint32_t whole = LargestTokenLength(full, d);
                if (whole >= niceLength) {
                    f.kind = BlockOffers::NodeKind::Whole;
                    f.candidates = {{static_cast<std::uint16_t>(whole), static_cast<std::uint16_t>(d)}};
                    skipTo = i + whole;
                    break;
                }
            }
            if (rng() % dropEvery == 0) continue;
            const auto top = static_cast<std::uint16_t>(std::min<std::size_t>({length, left, MaxPlainLongLength + 1}));
            f.candidates.push_back({top, static_cast<std::uint16_t>(d)});
        }
        if (f.kind == BlockOffers::NodeKind::Open && rng() % shuffleEvery == 0) {
            std::vector<std::uint16_t> distances;
            for (const auto& c : f.candidates) distances.push_back(c.distance);
            std::shuffle(distances.begin(), distances.end(), rng);
            for (std::size_t k = 0; k < distances.size(); ++k) f.candidates[k].distance = distances[k];
        }
    }

    BlockOffers offers;
    offers.Reset(n);
    for (std::size_t i = 0; i < n; ++i) {
        offers.Set(i, found[i].kind, found[i].pairDistance);
        if (found[i].kind == BlockOffers::NodeKind::Covered) continue;
        for (const auto& c : found[i].candidates) offers.Add(c.top, c.distance);
        offers.Close(i);
    }
    return offers;
}

// Offers every edge in turn: into each node the matches from the nodes
// before it, the later one winning a tie, then the Literal and the cheapest
// run (the shortest on a tie), each only when cheaper.
std::uint64_t PlainSolve(const BlockOffers& offers, std::uint32_t charge, Path& path) {
    struct Best {
        std::uint64_t cost = ~std::uint64_t{0};
        std::uint32_t length = 0, distance = 0;
    };
    const std::size_t n = offers.Nodes();
    std::vector<Best> node(n + 1);
    node[0].cost = 0;
    const auto match = [&](std::size_t from, std::uint32_t length, std::uint32_t distance, std::uint32_t cost) {
        const std::uint64_t total = node[from].cost + cost + charge;
        if (total <= node[from + length].cost) node[from + length] = {total, length, distance};
    };
    for (std::size_t t = 0;; ++t) {
        if (t > 0) {
            if (offers.At(t - 1).kind != BlockOffers::NodeKind::Covered && node[t - 1].cost + LiteralCost < node[t].cost)
                node[t] = {node[t - 1].cost + LiteralCost, 1, 0};
            Best run;
            for (std::uint32_t length = MinRunLength; length <= MaxRunLength && length <= t; ++length) {
                const Best& from = node[t - length];
                if (from.cost == Best{}.cost) continue;
                const std::uint64_t total = from.cost + LiteralRunCost(length) + charge;
                if (total < run.cost) run = {total, length, 0};
            }
            if (run.cost < node[t].cost) node[t] = run;
        }
        if (t == n) break;
        const BlockOffers::NodeOffer& at = offers.At(t);
        if (at.pairDistance != 0) match(t, 2, at.pairDistance, ShortMatchCost);
        if (at.kind == BlockOffers::NodeKind::Covered) continue;
        if (at.kind == BlockOffers::NodeKind::Whole) {
            match(t, offers.Begin(t)->top, offers.Begin(t)->distance, LongMatchCost);
            continue;
        }
        std::uint32_t length = MinMatchLength;
        for (const auto* c = offers.Begin(t); c != offers.End(t); ++c)
            for (; length <= c->top; ++length) match(t, length, c->distance, MatchCost(length, c->distance));
    }
    path.clear();
    std::uint64_t coded = 0;
    for (std::size_t t = n; t != 0; t -= node[t].length) {
        path.emplace_back(node[t].length, node[t].distance);
        coded += node[t].distance != 0 || node[t].length >= MinRunLength;
    }
    std::reverse(path.begin(), path.end());
    return node[n].cost - coded * charge;
}

// The graph's solve finds the plain solve's size and path.
void ExpectPlainSolve(BlockGraph& graph, const BlockOffers& offers, std::uint32_t charge) {
    Path expected;
    const std::uint64_t size = PlainSolve(offers, charge, expected);
    EXPECT_EQ(graph.Solve(offers, charge), size);
    std::vector<Step> steps;
    graph.TakePath(steps);
    Path path;
    for (const Step& s : steps) path.emplace_back(s.length, s.distance);
    EXPECT_EQ(path, expected);
}

struct GraphCase {
    const char* name;
    std::uint32_t alphabet;
    std::size_t stretch;
    std::uint32_t niceLength;
    unsigned dropEvery, shuffleEvery;
};

void PrintTo(const GraphCase& c, std::ostream* os) { *os << c.name; }

class BlockGraphTest : public ::testing::TestWithParam<GraphCase> {};

TEST_P(BlockGraphTest, SolvesAsOfferingEveryEdge) {
    const GraphCase& c = GetParam();
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        std::mt19937 rng(seed);
        const Bytes in = Repeats(rng, 2500, c.alphabet, c.stretch);
        const BlockOffers offers = Offers(in, 2000, c.niceLength, rng, c.dropEvery, c.shuffleEvery);
        BlockGraph graph(in.size());
        for (std::uint32_t charge : {0u, 1u, 6u, 17u, 32u}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " charge " << charge);
            ExpectPlainSolve(graph, offers, charge);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Offers, BlockGraphTest,
    ::testing::Values(
        // Everything a full search finds: runs of candidates one shorter at
        // each next node.
        GraphCase{"AllFound", 4, 80, 256, 1u << 30, 1u << 30},
        GraphCase{"AllFoundWholeMatches", 2, 200, 24, 1u << 30, 1u << 30},
        // A search that misses some: the next node's candidates no longer
        // follow this one's.
        GraphCase{"SomeMissed", 4, 80, 256, 4, 1u << 30},
        GraphCase{"SomeMissedText", 16, 40, 256, 8, 1u << 30},
        // Distances out of order: the lengths at each token cost no longer
        // form one run.
        GraphCase{"Shuffled", 4, 80, 256, 6, 1},
        GraphCase{"SomeShuffled", 8, 60, 256, 6, 3},
        // Candidates as long as 256, the longest plain length.
        GraphCase{"NiceLengthPastPlainLengths", 2, 400, 1024, 4, 1u << 30}),
    [](const auto& info) { return std::string(info.param.name); });

// Offers made by hand: every node Open, with the candidates given and a
// ShortMatch pair from distance 1 at the nodes listed.
struct HandCase {
    const char* name;
    std::size_t nodes;
    std::vector<std::pair<std::size_t, std::vector<BlockOffers::Candidate>>> candidates;
    std::vector<std::size_t> pairs;
};

void PrintTo(const HandCase& c, std::ostream* os) { *os << c.name; }

class HandMadeOffersTest : public ::testing::TestWithParam<HandCase> {};

TEST_P(HandMadeOffersTest, SolvesAsOfferingEveryEdge) {
    const HandCase& c = GetParam();
    BlockOffers offers;
    offers.Reset(c.nodes);
    for (std::size_t i = 0; i < c.nodes; ++i) {
        offers.Set(i, BlockOffers::NodeKind::Open, std::count(c.pairs.begin(), c.pairs.end(), i) != 0 ? 1 : 0);
        for (const auto& [node, list] : c.candidates)
            if (node == i)
                for (const auto& candidate : list) offers.Add(candidate.top, candidate.distance);
        offers.Close(i);
    }
    BlockGraph graph(c.nodes);
    ExpectPlainSolve(graph, offers, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandMadeOffersTest,
    ::testing::Values(
        // Nodes 5 and 6 both cost a MediumMatch from node 0. Node 6 offers
        // lengths 3 to 5 at a LongMatch's cost and only then 6 and 7 at a
        // MediumMatch's, so it does not offer node 5's lengths 4 to 6 as
        // cheaply, and the path goes on from node 5's 6, to node 11.
        HandCase{"MediumLengthsAfterLongOnes", 24,
                 {{0, {{6, 1}}}, {5, {{6, 500}}}, {6, {{5, 2000}, {7, 100}}}, {11, {{13, 1}}}}, {}},
        // Node 5 offers up to 256 and node 6 up to 254 only, so node 5's 256,
        // the path's last token, is its own, though both reach beyond what
        // one byte holds.
        HandCase{"LengthsPastTheLastReachHeld", 261, {{0, {{6, 1}}}, {5, {{256, 1}}}, {6, {{254, 1}}}}, {6}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
