#include "payload/packer/SuffixArray.h"

#include <algorithm>

namespace payload::packer {
namespace {

// A suffix is S-type when it sorts before the suffix one to its right, L-type
// otherwise; the empty suffix past the end counts as the smallest, S-type. An
// LMS position is an S-type one with an L-type one on its left.
class SuffixTypes {
public:
    template <typename Symbol>
    SuffixTypes(const Symbol* s, std::int32_t n) : bits_((static_cast<std::size_t>(n) + 63) / 64, 0) {
        bool rightIsS = false;  // the last suffix sorts after the empty one
        for (std::int32_t i = n - 2; i >= 0; --i) {
            const bool isS = s[i] < s[i + 1] || (s[i] == s[i + 1] && rightIsS);
            if (isS) bits_[static_cast<std::size_t>(i) >> 6] |= std::uint64_t{1} << (i & 63);
            rightIsS = isS;
        }
    }
    bool IsS(std::int32_t i) const noexcept { return (bits_[static_cast<std::size_t>(i) >> 6] >> (i & 63)) & 1; }
    bool IsLms(std::int32_t i) const noexcept { return i > 0 && IsS(i) && !IsS(i - 1); }

private:
    std::vector<std::uint64_t> bits_;
};

void Clear(std::int32_t* sa, std::int32_t from, std::int32_t to) {
    for (std::int32_t i = from; i < to; ++i) sa[i] = -1;
}

template <typename Symbol>
void BucketBounds(const Symbol* s, std::int32_t n, std::vector<std::int32_t>& counts) {
    std::fill(counts.begin(), counts.end(), 0);
    for (std::int32_t i = 0; i < n; ++i) ++counts[static_cast<std::size_t>(s[i])];
}

void Heads(const std::vector<std::int32_t>& counts, std::vector<std::int32_t>& heads) {
    std::int32_t sum = 0;
    for (std::size_t c = 0; c < counts.size(); ++c) {
        heads[c] = sum;
        sum += counts[c];
    }
}

void Tails(const std::vector<std::int32_t>& counts, std::vector<std::int32_t>& tails) {
    std::int32_t sum = 0;
    for (std::size_t c = 0; c < counts.size(); ++c) {
        sum += counts[c];
        tails[c] = sum;
    }
}

// From the LMS suffixes placed at their buckets' tails, sorts the L-type
// suffixes left to right and then the S-type ones right to left.
template <typename Symbol>
void Induce(const Symbol* s, std::int32_t* sa, std::int32_t n, const SuffixTypes& types,
            const std::vector<std::int32_t>& counts, std::vector<std::int32_t>& bucket) {
    Heads(counts, bucket);
    // The suffix just before the empty one comes first in its bucket.
    sa[bucket[static_cast<std::size_t>(s[n - 1])]++] = n - 1;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t j = sa[i] - 1;
        if (sa[i] > 0 && !types.IsS(j)) sa[bucket[static_cast<std::size_t>(s[j])]++] = j;
    }
    Tails(counts, bucket);
    for (std::int32_t i = n - 1; i >= 0; --i) {
        const std::int32_t j = sa[i] - 1;
        if (sa[i] > 0 && types.IsS(j)) sa[--bucket[static_cast<std::size_t>(s[j])]] = j;
    }
}

// Two LMS substrings (from one LMS position up to the next, both included)
// are equal when their symbols and types agree all the way.
template <typename Symbol>
bool SameLmsSubstring(const Symbol* s, std::int32_t n, const SuffixTypes& types, std::int32_t a, std::int32_t b) {
    for (std::int32_t d = 0;; ++d) {
        if (a + d == n || b + d == n) return false;  // only one reaches the end
        if (s[a + d] != s[b + d] || types.IsS(a + d) != types.IsS(b + d)) return false;
        if (d > 0) {
            const bool endA = types.IsLms(a + d), endB = types.IsLms(b + d);
            if (endA || endB) return endA && endB;
        }
    }
}

// Sorts the suffixes of s[0, n), symbols in [0, alphabet), into sa.
template <typename Symbol>
void Sort(const Symbol* s, std::int32_t* sa, std::int32_t n, std::int32_t alphabet) {
    if (n == 0) return;
    if (n == 1) {
        sa[0] = 0;
        return;
    }
    const SuffixTypes types(s, n);
    std::vector<std::int32_t> counts(static_cast<std::size_t>(alphabet));
    std::vector<std::int32_t> bucket(static_cast<std::size_t>(alphabet));
    BucketBounds(s, n, counts);

    // Sort the LMS substrings: the LMS positions in any order at their
    // buckets' tails, then one round of induction.
    Clear(sa, 0, n);
    Tails(counts, bucket);
    for (std::int32_t i = 1; i < n; ++i)
        if (types.IsLms(i)) sa[--bucket[static_cast<std::size_t>(s[i])]] = i;
    Induce(s, sa, n, types, counts, bucket);

    // Gather the sorted LMS positions at the front and name each substring by
    // its rank among the distinct ones; an LMS position is at least two after
    // the one before, so the name of position p can wait at n1 + p / 2.
    std::int32_t n1 = 0;
    for (std::int32_t i = 0; i < n; ++i)
        if (types.IsLms(sa[i])) sa[n1++] = sa[i];
    Clear(sa, n1, n);
    std::int32_t names = 0;
    for (std::int32_t i = 0, previous = -1; i < n1; ++i) {
        const std::int32_t p = sa[i];
        if (previous < 0 || !SameLmsSubstring(s, n, types, previous, p)) ++names;
        previous = p;
        sa[n1 + p / 2] = names - 1;
    }
    // The reduced string, the names in text order, at the very end.
    for (std::int32_t i = n - 1, j = n - 1; i >= n1; --i)
        if (sa[i] >= 0) sa[j--] = sa[i];

    std::int32_t* const reduced = sa + n - n1;
    if (names < n1) {
        Sort(reduced, sa, n1, names);
    } else {
        for (std::int32_t i = 0; i < n1; ++i) sa[reduced[i]] = i;
    }

    // sa[0, n1) now ranks the LMS suffixes by their index among the LMS
    // positions; turn the indices back into positions.
    for (std::int32_t i = 1, j = 0; i < n; ++i)
        if (types.IsLms(i)) reduced[j++] = i;
    for (std::int32_t i = 0; i < n1; ++i) sa[i] = reduced[sa[i]];
    Clear(sa, n1, n);

    // Place them sorted at their buckets' tails (right to left, so that no
    // position is overwritten before it has moved) and induce the rest.
    Tails(counts, bucket);
    for (std::int32_t i = n1 - 1; i >= 0; --i) {
        const std::int32_t p = sa[i];
        sa[i] = -1;
        sa[--bucket[static_cast<std::size_t>(s[p])]] = p;
    }
    Induce(s, sa, n, types, counts, bucket);
}

}  // namespace

std::vector<std::int32_t> BuildSuffixArray(const std::uint8_t* data, std::size_t size) {
    std::vector<std::int32_t> sa(size);
    Sort(data, sa.data(), static_cast<std::int32_t>(size), 256);
    return sa;
}

}  // namespace payload::packer
