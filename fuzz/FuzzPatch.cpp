// The patch kind, two ways, chosen by bit 0 of the first input byte.
//
// Apply (bit 0 clear): the input is a base and a record stream, applied with
// PatchRecordSink in slices of a size the input gives, and held against a
// plain reading of the record rules over the whole stream: both must end
// the same way (the same target bytes, or the same error at the same
// offset), the sink never writes past target_size nor in slices larger than
// PatchTargetChunk, and never reads the base outside its bounds (a base that
// is shorter than the record stream thinks is also tried, as a base
// truncated while it is read). Layout after the first byte: 2 bytes base
// size, 3 bytes target size, 2 bytes slice size, then the base, then the
// records.
//
// Round trip (bit 0 set): the base is the rest of the input, stretched (with
// a twist per repeat, as code repeats) to a size its first two bytes give;
// its bytes from the third on are also up to 64 edits of four bytes each
// (bytes changed, inserted, removed, a block moved to the end, every fourth
// byte shifted as moved addresses are). The target is the base with the
// edits made, and MakePatch then ApplyPatch must give it back.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "payload/PatchApply.h"
#include "payload/PatchFormat.h"
#include "payload/PayloadError.h"
#include "payload/packer/PatchMaker.h"
#include "platform/base/Exceptions.h"
#include "platform/base/Stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Check(bool ok) {
    if (!ok) std::abort();
}

struct Outcome {
    Bytes target;
    std::string error;  // the damage text, empty on success, "read" for a short base
    long long offset = -1;
};

std::string KindText(payload::DamageKind kind) { return "kind " + std::to_string(static_cast<int>(kind)); }

// The record rules read straight off the whole stream.
Outcome Reference(const Bytes& base, std::size_t baseSize, std::uint32_t targetSize, const Bytes& records) {
    Outcome out;
    std::size_t at = 0, fieldStart = 0, b = 0;
    using Kind = payload::DamageKind;
    struct Damage {
        std::string what;
        std::size_t offset;
        Damage(Kind kind, std::size_t at) : what(KindText(kind)), offset(at) {}
        Damage(const char* text, std::size_t at) : what(text), offset(at) {}
    };
    auto number = [&]() -> std::uint32_t {
        fieldStart = at;
        std::uint64_t value = 0;
        for (unsigned shift = 0;; shift += 7) {
            if (at == records.size()) throw Damage{Kind::PatchEnded, at};
            const std::uint8_t byte = records[at++];
            value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
            if (value > 0x7FFFFFFF || (shift == 28 && (byte & 0x80)))
                throw Damage{Kind::PatchNumber, fieldStart};
            if (!(byte & 0x80)) return static_cast<std::uint32_t>(value);
        }
    };
    auto baseByte = [&](std::size_t i) -> std::uint8_t {
        if (i >= base.size()) throw Damage{"read", 0};
        return base[i];
    };
    try {
        while (out.target.size() < targetSize) {
            const std::uint32_t copy = number();
            if (copy > baseSize - b) throw Damage{Kind::PatchBase, fieldStart};
            if (copy > targetSize - out.target.size()) throw Damage{Kind::PatchTarget, fieldStart};
            std::uint32_t left = copy;
            std::uint32_t pairs = number();
            if (pairs > left) throw Damage{Kind::PatchNumber, fieldStart};
            for (; pairs > 0; --pairs) {
                const std::uint32_t gap = number();
                if (gap >= left) throw Damage{Kind::PatchNumber, fieldStart};
                for (std::uint32_t k = 0; k < gap; ++k) out.target.push_back(baseByte(b++));
                if (at == records.size()) throw Damage{Kind::PatchEnded, at};
                out.target.push_back(static_cast<std::uint8_t>(baseByte(b++) + records[at++]));
                left -= gap + 1;
            }
            for (; left > 0; --left) out.target.push_back(baseByte(b++));
            const std::uint32_t insert = number();
            if (insert > targetSize - out.target.size()) throw Damage{Kind::PatchTarget, fieldStart};
            if (records.size() - at < insert) {
                at = records.size();
                throw Damage{Kind::PatchEnded, at};
            }
            out.target.insert(out.target.end(), records.begin() + at, records.begin() + at + insert);
            at += insert;
            const std::uint32_t seek = number();
            const long long move = (seek & 1) ? -static_cast<long long>(seek >> 1) - 1 : seek >> 1;
            const long long to = static_cast<long long>(b) + move;
            if (to < 0 || to > static_cast<long long>(baseSize)) throw Damage{Kind::PatchBase, fieldStart};
            b = static_cast<std::size_t>(to);
        }
        if (at != records.size()) throw Damage{Kind::PatchTrailing, at};
    } catch (const Damage& d) {
        out.error = d.what;
        out.offset = static_cast<long long>(d.offset);
    }
    return out;
}

// Records the target and checks the size of every write.
class Sink : public TStream {
public:
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void* data, std::size_t count) override {
        Check(count > 0 && count <= payload::PatchTargetChunk);
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + count);
        return count;
    }
    Bytes bytes;
};

void Apply(const std::uint8_t* data, std::size_t size) {
    if (size < 7) return;
    const std::size_t baseSize = data[0] | data[1] << 8;
    const std::uint32_t targetSize = data[2] | data[3] << 8 | static_cast<std::uint32_t>(data[4] & 0x0F) << 16;
    const std::size_t slice = 1 + (data[5] | data[6] << 8);
    data += 7;
    size -= 7;
    // The base's bytes come from the input; where the input has fewer than the
    // base's size, the base is short, as a file truncated meanwhile.
    const std::size_t held = std::min(baseSize, size);
    const Bytes base(data, data + held);
    const Bytes records(data + held, data + size);

    payload::MemoryPatchBase patchBase(base.data(), base.size());
    Sink sink;
    Outcome got;
    try {
        payload::PatchRecordSink applier(patchBase, static_cast<std::uint32_t>(baseSize), targetSize, sink);
        for (std::size_t at = 0; at < records.size(); at += slice)
            applier.WriteBuffer(records.data() + at, std::min(slice, records.size() - at));
        applier.Finish();
    } catch (const EPayloadError& e) {
        got.offset = e.Offset();
        got.error = KindText(e.Kind());
    } catch (const EReadError&) {
        got.error = "read";
    }
    const Outcome expected = Reference(base, baseSize, targetSize, records);
    Check(sink.bytes.size() <= targetSize);
    if (expected.error == "read") {
        // The sink reads the base in stretches ahead of the records, so it may
        // meet the short base earlier, but never succeed.
        Check(got.error == "read" || !got.error.empty());
        return;
    }
    if (expected.error.empty()) {
        Check(got.error.empty());
        Check(sink.bytes == expected.target);
        return;
    }
    Check(got.error == expected.error || got.error == "read");
    if (got.error != "read") Check(got.offset == expected.offset);
}

void RoundTrip(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return;
    const std::size_t baseSize = std::min<std::size_t>(size, 64 + (data[0] | data[1] << 8) % 8192);
    Bytes base(data, data + std::min(size, baseSize));
    // A base longer than the input repeats it with a twist, as code does.
    for (std::size_t i = base.size(); i < baseSize; ++i) base.push_back(static_cast<std::uint8_t>(base[i % size] + i / size));
    Bytes target = base;
    for (std::size_t at = 2; at + 4 <= size && at < 2 + 4 * 64; at += 4) {
        const std::uint8_t op = data[at] % 5;
        const std::size_t where = (data[at + 1] | data[at + 2] << 8) % (target.size() + 1);
        const std::uint8_t value = data[at + 3];
        switch (op) {
            case 0:  // change a byte
                if (where < target.size()) target[where] = value;
                break;
            case 1:  // insert bytes
                target.insert(target.begin() + static_cast<std::ptrdiff_t>(where), 1 + value % 32, value);
                break;
            case 2:  // remove bytes
                target.erase(target.begin() + static_cast<std::ptrdiff_t>(where),
                             target.begin() + static_cast<std::ptrdiff_t>(std::min(target.size(), where + 1 + value)));
                break;
            case 3: {  // move a block to the end
                const std::size_t n = std::min<std::size_t>(target.size() - where, 16u * (1 + value % 16));
                Bytes block(target.begin() + static_cast<std::ptrdiff_t>(where),
                            target.begin() + static_cast<std::ptrdiff_t>(where + n));
                target.erase(target.begin() + static_cast<std::ptrdiff_t>(where),
                             target.begin() + static_cast<std::ptrdiff_t>(where + n));
                target.insert(target.end(), block.begin(), block.end());
                break;
            }
            default:  // shift every fourth byte after where, as moved addresses
                for (std::size_t i = where; i < target.size(); i += 4) target[i] = static_cast<std::uint8_t>(target[i] + value);
                break;
        }
    }
    const Bytes patch = payload::packer::MakePatch(base.data(), base.size(), target.data(), target.size());
    TReadOnlyMemoryStream source(patch.data(), patch.size());
    payload::MemoryPatchBase held(base.data(), base.size());
    Sink sink;
    payload::ApplyPatch(source, held, sink);
    Check(sink.bytes == target);
    Check(source.Remaining() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] & 1)
        RoundTrip(data + 1, size - 1);
    else
        Apply(data + 1, size - 1);
    return 0;
}
